// The encrypted-archive inspector with the real framework, 7z.so, recognizer and popup library
// (scripted answers): which files are candidates, which archives count as encrypted, the password
// window's answers, the password test and what it leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "archive/EncryptAttachment.h"
#include "tests/module/archive/ArchiveFixtures.h"
#include "tests/module/archive/ArchiveWorld.h"

namespace {

using cg::EncryptAttachment;
using cg::testing::ArchiveFolder;

const char kPassword[] = "Pa55-word";

class EncryptAttachmentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cg::testing::ArchiveWorldRoot(); }
  void SetUp() override {
    cg::testing::ClearScriptedAnswers();
    m_files.Member("a.txt", "alpha contents\n");
    m_files.Member("b.txt", "bravo topsecret contents\n");
    m_files.Member("empty.txt", "");
    ASSERT_TRUE(m_inspector.Init());
  }
  void TearDown() override {
    m_inspector.CloseArchive();
    EXPECT_FALSE(std::filesystem::exists(cg::testing::ExtractFolder()));
  }
  std::string Encrypted(const std::string& name, const std::vector<std::string>& members,
                        std::vector<std::string> options = {}) {
    options.insert(options.begin(), std::string("-p") + kPassword);
    return m_files.Archive(name, members, options);
  }
  // Candidate, encrypted, window, answer: the action of the answer (-2 when not encrypted).
  int AskForPassword(const std::string& path) {
    if (!m_inspector.IsArchiveCandidate(path) || !m_inspector.GetIsEncrypt()) return -2;
    std::string given;
    return m_inspector.AskForPassword(&given);
  }

  ArchiveFolder m_files;
  EncryptAttachment m_inspector;
};

TEST_F(EncryptAttachmentTest, CandidatesAreZipRarAnd7zByContent) {
  const std::string zip = m_files.Archive("a.zip", {"a.txt"});
  const std::string zipAsText = m_files.Dir().Sub("zip.txt");
  std::filesystem::copy_file(zip, zipAsText);
  const struct {
    const char* name;
    std::string path;
    bool candidate;
    int32_t displayTid;
  } cases[] = {
      {"zip", zip, true, 10001},
      {"zip under a .txt name", zipAsText, true, 10001},
      {"rar",
       m_files.Dir().Write("a.rar", std::string("Rar!\x1a\x07\x00", 7) + std::string(40, 'x')),
       true, 10002},
      {"7z", m_files.Archive("a.7z", {"a.txt"}), true, 10003},
      {"tar: an archive, not one of interest", m_files.Archive("a.tar", {"a.txt"}), false, 10007},
      {"text", m_files.Dir().Write("t.zip", "text named like an archive\n"), false, 30001},
      {"missing file", m_files.Dir().Sub("missing.zip"), false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_inspector.IsArchiveCandidate(c.path), c.candidate);
    if (c.displayTid != -1) {
      EXPECT_EQ(m_inspector.DisplayTid(), c.displayTid);
    }
  }
  EXPECT_FALSE(m_inspector.IsArchiveCandidate(""));
}

TEST_F(EncryptAttachmentTest, EncryptedMembersMakeTheArchiveEncrypted) {
  const std::string secondEncrypted = m_files.Archive("second.zip", {"a.txt"});
  ASSERT_FALSE(Encrypted("second.zip", {"b.txt"}).empty());  // adds b.txt, encrypted
  const struct {
    const char* name;
    std::string path;
    bool encrypted;
  } cases[] = {
      {"plain zip", m_files.Archive("plain.zip", {"a.txt", "b.txt"}), false},
      {"zip with ZipCrypto", Encrypted("crypto.zip", {"b.txt"}, {"-mem=ZipCrypto"}), true},
      {"zip with AES-256", Encrypted("aes.zip", {"b.txt"}, {"-mem=AES256"}), true},
      {"7z with encrypted data", Encrypted("data.7z", {"b.txt"}), true},
      {"7z with encrypted headers", Encrypted("headers.7z", {"b.txt"}, {"-mhe=on"}), true},
      {"zip whose second member is encrypted", secondEncrypted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_inspector.IsArchiveCandidate(c.path));
    EXPECT_EQ(m_inspector.GetIsEncrypt(), c.encrypted);
    m_inspector.CloseArchive();
  }
}

TEST_F(EncryptAttachmentTest, PasswordWindowAnswersAndTheTest) {
  const std::string zip = Encrypted("locked.zip", {"b.txt"}, {"-mem=AES256"});
  const struct {
    const char* name;
    std::string answer;
    int action;
    bool opens;
  } cases[] = {
      {"right password", std::string("{\"action\":1,\"password\":\"") + kPassword + "\"}", 1, true},
      {"wrong password", R"({"action":1,"password":"guess"})", 1, false},
      {"cancelled", R"({"action":0,"password":""})", 0, false},
      {"answer without action", std::string("{\"password\":\"") + kPassword + "\"}", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cg::testing::ScriptPasswordAnswer(c.answer);
    cg::testing::LogLines log;
    EXPECT_EQ(AskForPassword(zip), c.action);
    EXPECT_EQ(m_inspector.TestPassword(m_inspector.GetPassword()), c.opens);
    EXPECT_TRUE(log.Contains("user select value:" + std::to_string(c.action)));
    EXPECT_FALSE(log.Contains(kPassword));
    EXPECT_FALSE(log.Contains("guess"));
    std::string answer;
    m_inspector.GetPasswordAnswer(&answer);
    EXPECT_TRUE(answer.empty());  // wiped once read
    m_inspector.CloseArchive();
    m_inspector.ClearPassword();
    EXPECT_FALSE(std::filesystem::exists(cg::testing::ExtractFolder()));
  }
}

// No scripted answer and no desktop: the popup library answers as for a window that timed out.
TEST_F(EncryptAttachmentTest, NoAnswerReadsAsARefusal) {
  const std::string zip = Encrypted("locked.zip", {"b.txt"});
  EXPECT_EQ(AskForPassword(zip), 0);
  EXPECT_TRUE(m_inspector.GetPassword().empty());
}

TEST_F(EncryptAttachmentTest, TheFirstEncryptedMemberDecides) {
  const std::string second = m_files.Archive("second.zip", {"a.txt"});
  Encrypted("second.zip", {"b.txt"});
  ASSERT_TRUE(m_inspector.IsArchiveCandidate(second));
  ASSERT_TRUE(m_inspector.GetIsEncrypt());
  EXPECT_TRUE(m_inspector.TestPassword(kPassword));  // the plain first member is skipped
  EXPECT_FALSE(m_inspector.TestPassword("wrong"));
  m_inspector.CloseArchive();

  // An encrypted member without content proves nothing, even with the right password.
  const std::string empty = Encrypted("empty.zip", {"empty.txt"}, {"-mem=ZipCrypto"});
  ASSERT_TRUE(m_inspector.IsArchiveCandidate(empty));
  ASSERT_TRUE(m_inspector.GetIsEncrypt());
  cg::testing::LogLines log;
  EXPECT_FALSE(m_inspector.TestPassword(kPassword));
  EXPECT_TRUE(log.Contains("C7ZipArchive::Extract failed(filename=" + empty));
}

// ZipCrypto's header check lets about one wrong password in 256 through, and the garbage such a
// key decodes may inflate for a while: only the member's check at its end tells them apart.
TEST_F(EncryptAttachmentTest, NoWrongZipCryptoPasswordPasses) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the topsecret plan\n";
  m_files.Member("plan.txt", text);
  const std::string zip = Encrypted("plan.zip", {"plan.txt"}, {"-mem=ZipCrypto"});
  ASSERT_TRUE(m_inspector.IsArchiveCandidate(zip));
  ASSERT_TRUE(m_inspector.GetIsEncrypt());
  int passed = 0;
  for (int i = 0; i < 2000; ++i) passed += m_inspector.TestPassword("guess-" + std::to_string(i));
  EXPECT_EQ(passed, 0);
  EXPECT_TRUE(m_inspector.TestPassword(kPassword));
}

// A 7z whose member list is encrypted opens only with its password; a large member is proved by
// its first mebibyte alone, and nothing of it reaches the disk.
TEST_F(EncryptAttachmentTest, ThePasswordIsProvedByTheFirstMebibyteOfALargeMember) {
  m_files.Member("large.bin", std::string(64u << 20, 'z'));
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"7z with encrypted headers", Encrypted("headers.7z", {"b.txt"}, {"-mhe=on"})},
      {"7z with a large member and encrypted headers",
       Encrypted("large.7z", {"large.bin"}, {"-mhe=on"})},
      {"zip with a large AES member", Encrypted("large.zip", {"large.bin"}, {"-mem=AES256"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_inspector.IsArchiveCandidate(c.path));
    ASSERT_TRUE(m_inspector.GetIsEncrypt());
    EXPECT_FALSE(m_inspector.TestPassword("wrong"));
    EXPECT_TRUE(m_inspector.TestPassword(kPassword));
    EXPECT_FALSE(std::filesystem::exists(cg::testing::ExtractFolder()));
    m_inspector.CloseArchive();
  }
}

TEST_F(EncryptAttachmentTest, WithoutAnArchiveThereIsNoTest) {
  EXPECT_FALSE(m_inspector.TestPassword(kPassword));
  const std::string plain = m_files.Archive("plain.zip", {"a.txt"});
  ASSERT_TRUE(m_inspector.IsArchiveCandidate(plain));
  EXPECT_FALSE(m_inspector.GetIsEncrypt());
  EXPECT_FALSE(m_inspector.TestPassword(kPassword));  // no encrypted member
}

}  // namespace
