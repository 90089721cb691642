/*
 * Runs RegistryStore against .reg files in a temporary folder: texts written by hand are parsed
 * into typed values, and values set through the store are read back by a second store over the
 * same file. Each test has a folder of its own, so no store state passes between tests, while
 * inside a test the deletions work on what earlier calls set. The checks compare RegStatus codes,
 * which keep a missing key, a missing value and an unreadable file apart.
 */
#include <gtest/gtest.h>

#include "platform/Compat.h"
#include "platform/Registry.h"
#include "tests/testutil/TempDir.h"

namespace cg::platform {
namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

TEST(RegistryStore, ReadsTypedValuesOfARegFile) {
  cg::testing::TempDir dir;
  std::string file =
      dir.Write("r.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
                "\"DlpDebug\"=dword:00000003\r\n"
                "\"Text\"=\"a \\\"quoted\\\" \\\\ value\"\r\n");
  RegistryStore store(file);
  EXPECT_EQ(store.OpenKey(kKey), RegStatus::kOk);
  // The file spells the key in mixed case, so this opens only if key names are compared without
  // regard to case; "dlpdebug" below asks the same of value names.
  EXPECT_EQ(store.OpenKey("hkey_local_machine\\software\\microsoft\\windows\\currentversion"),
            RegStatus::kOk);
  RegistryValue v;
  ASSERT_EQ(store.GetValue(kKey, "dlpdebug", &v), RegStatus::kOk);
  EXPECT_EQ(v.type, REG_DWORD);
  EXPECT_EQ(v.dword, 3u);
  ASSERT_EQ(store.GetValue(kKey, "Text", &v), RegStatus::kOk);
  EXPECT_EQ(v.type, REG_SZ);
  // In the file a quote is written as \" and a backslash as \\, and the C++ literal above escapes
  // both once more; reading must reduce each pair to one character.
  EXPECT_EQ(v.text, "a \"quoted\" \\ value");
  EXPECT_EQ(store.GetValue(kKey, "Missing", &v), RegStatus::kValueNotFound);
  EXPECT_EQ(store.OpenKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"), RegStatus::kKeyNotFound);
}

TEST(RegistryStore, MissingOrBrokenFileIsReported) {
  cg::testing::TempDir dir;
  // A file that does not exist reads like an empty registry: the key is not found, which is not
  // the same as kBadFile.
  EXPECT_EQ(RegistryStore(dir.Sub("none.reg")).OpenKey(kKey), RegStatus::kKeyNotFound);
  // "zz" is not hexadecimal, and one bad value spoils the whole file: even opening the key, whose
  // own line is well formed, answers kBadFile.
  std::string bad = dir.Write("bad.reg", "[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:zz\n");
  EXPECT_EQ(RegistryStore(bad).OpenKey("HKEY_LOCAL_MACHINE\\X"), RegStatus::kBadFile);
}

TEST(RegistryStore, WritesSurviveARereadAndDeletesFollowWindowsRules) {
  cg::testing::TempDir dir;
  // The conf folder does not exist yet, so the first SetDword has to create it along with the
  // file.
  RegistryStore store(dir.Sub("conf/w.reg"));
  ASSERT_EQ(store.SetDword(kKey, "DlpDebug", 1), RegStatus::kOk);
  ASSERT_EQ(store.SetString(kKey, "Name", "\xE6\x9C\xAA"), RegStatus::kOk);
  ASSERT_EQ(store.SetDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub", "x", 7), RegStatus::kOk);

  RegistryValue v;
  // A second store over the same path has nothing in memory, so the name can only come from the
  // disk.
  ASSERT_EQ(RegistryStore(store.file()).GetValue(kKey, "Name", &v), RegStatus::kOk);
  EXPECT_EQ(v.text, "\xE6\x9C\xAA");

  EXPECT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                               u"Nope"),
            ERROR_FILE_NOT_FOUND);  // default store, not this file: nothing there
  EXPECT_EQ(store.DeleteValue(kKey, "Name"), RegStatus::kOk);
  EXPECT_EQ(store.GetValue(kKey, "Name", &v), RegStatus::kValueNotFound);
  // No value was ever set on Vendor itself; it exists as the parent of Sub, and that is enough to
  // answer kHasSubkeys and not kKeyNotFound.
  EXPECT_EQ(store.DeleteKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor"), RegStatus::kHasSubkeys);
  EXPECT_EQ(store.DeleteKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub"), RegStatus::kOk);
  EXPECT_EQ(store.OpenKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub"), RegStatus::kKeyNotFound);
  ASSERT_EQ(store.GetValue(kKey, "DlpDebug", &v), RegStatus::kOk);
  EXPECT_EQ(v.dword, 1u);
}

TEST(RegistryStore, KeyWithSubkeysIsNotDeleted) {
  cg::testing::TempDir dir;
  RegistryStore store(dir.Sub("s.reg"));
  ASSERT_EQ(store.SetDword("HKEY_LOCAL_MACHINE\\A", "v", 1), RegStatus::kOk);
  ASSERT_EQ(store.SetDword("HKEY_LOCAL_MACHINE\\A\\B", "v", 1), RegStatus::kOk);
  EXPECT_EQ(store.DeleteKey("HKEY_LOCAL_MACHINE\\A"), RegStatus::kHasSubkeys);
  // The refused deletion must leave the key in place.
  EXPECT_EQ(store.OpenKey("HKEY_LOCAL_MACHINE\\A"), RegStatus::kOk);
}

}  // namespace
}  // namespace cg::platform
