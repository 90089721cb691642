// dlpagent scan tells, for a folder of generated documents and archives, the decisions the
// installed host takes for each of the same files sent through cgctl on the print channel.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/DocumentCorpus.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostProcess.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

// Checks that an offline folder scan and the running host decide alike. One envelope built from
// the JSON below feeds both: it is pushed to the host and handed to dlpagent scan. The scan output
// becomes a map from path to block or pass, a second scan with the installed policy must give the
// same map, and then each path in it is printed through cgctl and compared. The push must be
// logged as successful first, because the second scan and the prints rest on it.
const char* kPolicy = R"({
  "name": "trial",
  "rules": [
    {"name": "r_orchid", "type": "keyword", "keywords": ["PROJECT-ORCHID"], "whole_word": true},
    {"name": "r_card", "type": "data_identifier", "identifiers": ["credit_card"]},
    {"name": "r_mail", "type": "data_identifier", "identifiers": ["email"]}
  ],
  "targets": [
    {"name": "t_orchid", "severity": 4, "channels": ["PRINT"], "condition": "r_orchid"},
    {"name": "t_card", "severity": 3, "channels": ["PRINT"], "condition": "r_card"},
    {"name": "t_mail", "severity": 1, "condition": "r_mail"}
  ]
})";
const char* kNames = R"([
  {"key": "r_orchid", "value": {"name": "Project Orchid", "type": "content"}},
  {"key": "r_card", "value": {"name": "Payment data", "type": "content"}},
  {"key": "r_mail", "value": {"name": "Addresses", "type": "content"}}
])";
// Each strrulename repeats a display name from kNames, which in turn is keyed by the rule: r_card
// leads to Payment data and then to action type 2. Renaming one means renaming both.
const char* kActions = R"([
  {"strrulename": "Project Orchid", "actionlist": [{"iaciontype": 3, "strcontext": "Project Orchid stays here."}]},
  {"strrulename": "Payment data", "actionlist": [{"iaciontype": 2, "strcontext": "Card numbers: careful."}]},
  {"strrulename": "Addresses", "actionlist": [{"iaciontype": 1, "strcontext": ""}]}
])";

// The documents and archives of the folder: a name and its bytes, or an archive of earlier ones.
void MakeFolder(const doccorpus::Writer& w, ArchiveFolder& files) {
  files.Member("plain.txt", "nothing but words\n");
  files.Member("orchid.txt", "the PROJECT-ORCHID budget\n");
  // r_orchid asks for whole words, so the trailing S makes this a near miss.
  files.Member("orchids.txt", "PROJECT-ORCHIDS is another thing\n");
  files.Member("card.txt", "card 4111111111111111\n");
  // One digit off the number above: its Luhn sum is 31 instead of 30, so it is no valid card
  // number.
  files.Member("badcard.txt", "card 4111111111111112\n");
  files.Member("mail.txt", "reach me at someone@example.com\n");
  const std::string docx =
      doccorpus::Docx(w, "memo.docx", {"Quarterly memo", "PROJECT-ORCHID milestones"});
  const std::string cleanDocx = doccorpus::Docx(w, "clean.docx", {"Nothing to report"});
  const std::string pdf =
      w.File("card.pdf", doccorpus::Pdf({{"Invoice", "card 4111111111111111"}}));
  for (const std::string& doc : {docx, cleanDocx, pdf}) {
    // copy_file throws if the target exists, so these names must differ from the other files in
    // the folder.
    std::filesystem::copy_file(
        doc, files.Dir().Sub("in/" + std::filesystem::path(doc).filename().string()));
  }
  files.Archive("in/box.zip", {"plain.txt", "orchid.txt"});
  files.Archive("in/clean.7z", {"plain.txt", "badcard.txt"});
  // box.zip must already exist here; the keyword now sits two archives deep.
  files.Archive("in/nested.7z", {"box.zip", "mail.txt"});
  // With -mhe=on the 7z headers are encrypted too, so without the password not even the member
  // names can be read.
  files.Archive("in/locked.7z", {"orchid.txt"}, {"-psecret", "-mhe=on"});
}

TEST(ScanMatchesHost, DecisionsOfAFolderAreTheHostsForEachFile) {
  AgentTreeCopy tree;
  HostProcess host(tree, {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(host.WaitForLog("dlphostdata loaded channelguardmod.")) << host.Stderr();
  const std::string envelope =
      tree.dir().Write("envelope.json", Envelope(kPolicy, kNames, kActions));
  PushPolicyWhenReachable(tree, envelope);
  ASSERT_TRUE(host.WaitForLog("the initialization policy was successful.")) << tree.Log();

  doccorpus::Writer writer;
  ArchiveFolder files;
  MakeFolder(writer, files);
  const std::string folder = files.Dir().Sub("in");

  TempDir scratch;
  // The map built from this output is keyed by path, so the order in which the four jobs report
  // does not matter.
  const ToolRun scan = RunToolBinary(
      tree.Path("bin/dlpagent"),
      {"scan", "--policy", envelope, "--channel", "PRINT", "--json", "--jobs", "4", folder},
      {"CG_AGENT_ROOT=" + tree.dir().path()}, scratch);
  ASSERT_EQ(scan.status, 1) << scan.out << scan.err;
  // path -> what the print channel answers: block, or pass for every other verdict.
  auto answers = [](const std::string& ndjson) {
    std::map<std::string, std::string> out;
    std::istringstream lines(ndjson);
    for (std::string line; std::getline(lines, line);) {
      rapidjson::Document doc;
      doc.Parse(line.c_str());
      EXPECT_TRUE(doc.IsObject()) << line;
      // A line that is not an object is skipped before doc is indexed, which RapidJSON would
      // assert on.
      if (!doc.IsObject() || std::string(doc["type"].GetString()) != "file") continue;
      const std::string decision = doc["decision"].GetString();
      // An error would become a pass in the next statement, so it has to be caught here.
      EXPECT_NE(decision, "error") << line;
      out[doc["path"].GetString()] = decision == "block" ? "block" : "pass";
    }
    return out;
  };
  std::map<std::string, std::string> offline = answers(scan.out);
  // The policy the host installed gives the same.
  const ToolRun installed = RunToolBinary(
      tree.Path("bin/dlpagent"), {"scan", "--installed", "--channel", "PRINT", "--json", folder},
      {"CG_AGENT_ROOT=" + tree.dir().path()}, scratch);
  EXPECT_EQ(installed.status, 1) << installed.out << installed.err;
  EXPECT_EQ(answers(installed.out), offline);
  for (const char* name :
       {"plain.txt", "orchid.txt", "orchids.txt", "card.txt", "badcard.txt", "mail.txt",
        "memo.docx", "clean.docx", "card.pdf", "box.zip", "clean.7z", "nested.7z", "locked.7z"}) {
    // This comes before the lookups below because operator[] on a missing path would insert an
    // empty decision, hiding that the file was never scanned.
    EXPECT_EQ(offline.count(folder + "/" + name), 1u) << name << " was not scanned:\n" << scan.out;
  }
  // The folder is not all one way, so the comparison means something.
  EXPECT_EQ(offline[folder + "/orchid.txt"], "block");
  EXPECT_EQ(offline[folder + "/plain.txt"], "pass");

  for (const auto& [path, decision] : offline) {
    SCOPED_TRACE(path);
    EXPECT_EQ(RunTool(tree, "cgctl", {"print", "--file", path, "--title", "job"}), decision);
  }
  EXPECT_EQ(host.Stop(), 0) << host.Stderr();
}

}  // namespace
}  // namespace cg::testing
