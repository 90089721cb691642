// The policy state files answer what happened to a read or a write: the stored policy comes back
// as it was kept, a missing file is not found, a damaged one is corrupt with its reason.
#include <gtest/gtest.h>

#include <string>

#include "policystate/PolicyState.h"
#include "tests/testutil/TempDir.h"

namespace cg {
namespace {

TEST(PolicyStateFiles, StoredPolicyAndStatusComeBackAsKept) {
  testing::TempDir dir;
  // Only a path so far: the test does not create the folder, so Store has to.
  const PolicyStateFiles files(dir.Sub("policy"));
  ASSERT_TRUE(files.Store(StoredPolicy{"{\"a\":1}", "2026-12-25T17:04:05Z", ""}).ok());
  const Result<StoredPolicy> stored = files.ReadStored();
  ASSERT_TRUE(stored.ok()) << stored.status().message();
  EXPECT_EQ(stored.value().envelope, "{\"a\":1}");
  EXPECT_EQ(stored.value().pushedAt, "2026-12-25T17:04:05Z");

  PolicyStatus status;
  // Only the refusal is set. The missing policy in force must come back as absent, not as a value
  // with empty fields.
  status.lastRefused = RefusedPolicy{"ab", "2026-12-25T17:04:06Z", "not JSON", "pushed"};
  ASSERT_TRUE(files.WriteStatus(status).ok());
  const Result<PolicyStatus> read = files.ReadStatus();
  ASSERT_TRUE(read.ok()) << read.status().message();
  ASSERT_TRUE(read.value().lastRefused.has_value());
  EXPECT_EQ(read.value().lastRefused->reason, "not JSON");
  EXPECT_FALSE(read.value().inForce.has_value());
}

TEST(PolicyStateFiles, MissingAndDamagedFilesSayWhich) {
  struct Case {
    const char* name;
    const char* storedText;  // nullptr: no file
    StatusCode code;
    const char* reason;
  };
  // Each damaged text gets one check further than the one before: the first does not parse, the
  // second parses but has no envelope, and the third has one whose digest "00" is not the SHA-256
  // of "{}".
  const Case cases[] = {
      {"missing", nullptr, StatusCode::kNotFound, "does not exist"},
      {"not JSON", "{", StatusCode::kCorrupt, "is damaged"},
      {"no envelope", "{\"format\":1}", StatusCode::kCorrupt, "it holds no envelope"},
      {"wrong digest", "{\"envelope\":\"{}\",\"sha256\":\"00\"}", StatusCode::kCorrupt,
       "does not match its SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const PolicyStateFiles files(dir.Sub("policy"));
    // Without a text not even the folder exists, which still has to read as not found and not as
    // corrupt.
    if (c.storedText != nullptr) dir.Write("policy/policy.json", c.storedText);
    const Result<StoredPolicy> stored = files.ReadStored();
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.status().code(), c.code);
    // The reason may stand anywhere in the message, so the text around it is free to change.
    EXPECT_NE(stored.status().message().find(c.reason), std::string::npos)
        << stored.status().message();
  }
  // Decoded straight from text, without a file. "[1]" is valid JSON, so this reaches the check for
  // an object, and here the whole message is compared.
  const Result<PolicyStatus> decoded = DecodePolicyStatus("[1]");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.status().code(), StatusCode::kCorrupt);
  EXPECT_EQ(decoded.status().message(), "the policy status is damaged: not a JSON object");
}

}  // namespace
}  // namespace cg
