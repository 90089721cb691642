#!/usr/bin/env python3
"""The layering check refuses an include that runs up the layer table and lets the rest pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check_layers.py")

TABLE = """
bare: agent/include
base:
agent/include:
module/channels: module/incident
module/incident: base agent/include
"""


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        for path, text in dict(files, **{"scripts/layers.txt": table}).items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True,
                              text=True, check=False)
        return done.returncode, done.stdout + done.stderr


BASE = {
    "base/Status.h": "",
    "agent/include/kor/KORBase.h": "",
    "module/incident/EdlpLog.h": '#include "base/Status.h"\n#include "kor/KORBase.h"\n',
    "module/channels/BaseCtrl.h": '#include "incident/EdlpLog.h"\n',
    "module/channels/BaseCtrl.cpp": '#include "BaseCtrl.h"\n#include <vector>\n#include "x.h"\n',
}


class LayerCheck(unittest.TestCase):
    def test_downward_sibling_and_outside_includes_pass(self):
        status, output = run(BASE)
        self.assertEqual(status, 0, output)

    def test_incident_header_including_a_channels_header_fails(self):
        files = dict(BASE)
        files["module/incident/EdlpLog.h"] += '#include "channels/BaseCtrl.h"\n'
        status, output = run(files)
        self.assertEqual(status, 1, output)
        self.assertIn('module/incident/EdlpLog.h:3: includes "channels/BaseCtrl.h" of '
                      "module/channels, which module/incident may not use", output)

    def test_reach_is_transitive_but_not_upward(self):
        files = dict(BASE)
        files["module/channels/Uses.h"] = '#include "base/Status.h"\n'  # through incident
        files["base/Up.h"] = '#include "incident/EdlpLog.h"\n'
        status, output = run(files)
        self.assertEqual(status, 1, output)
        self.assertNotIn("Uses.h", output)
        self.assertIn("base/Up.h:1", output)

    def test_folder_missing_from_the_table_fails(self):
        files = dict(BASE, **{"module/newthing/New.cpp": ""})
        status, output = run(files)
        self.assertEqual(status, 1, output)
        self.assertIn("module/newthing: not in the layer table", output)

    def test_broken_tables_are_refused(self):
        for name, table in [
            ("cycle", "base: module/incident\nmodule/incident: base\n"),
            ("unknown use", "base: nowhere\n"),
            ("no colon", "base\n"),
        ]:
            with self.subTest(name):
                status, output = run({"base/Status.h": ""}, table)
                self.assertEqual(status, 2, output)


if __name__ == "__main__":
    unittest.main()
