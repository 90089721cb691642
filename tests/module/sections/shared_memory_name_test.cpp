/*
 * These tests check how Windows-style section names become POSIX shared-memory object names, and
 * that names which cannot be converted are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/SharedMemory.h"

namespace cg::platform {
namespace {

// Backslashes and slashes become underscores behind a single leading slash. An empty result means
// refused: an empty name, an embedded NUL, or more than 254 characters, since 254 plus the leading
// slash makes 255.
TEST(SharedMemoryNameTest, MapsSectionNamesToObjectNames) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Global\\3BA63543-49D0-43D6-BFAA-F6E766CC3CBE",
       "/Global_3BA63543-49D0-43D6-BFAA-F6E766CC3CBE"},
      {"{D0BAC0DD-0456-4C88-93F2-892A002FD018}", "/{D0BAC0DD-0456-4C88-93F2-892A002FD018}"},
      {"{3BA63543-49D0-43D6-BFBB-F6E766CC3CBE}", "/{3BA63543-49D0-43D6-BFBB-F6E766CC3CBE}"},
      {"Local\\a/b", "/Local_a_b"},
      {"", ""},
      {std::string("a\0b", 3), ""},
      {std::string(254, 'x'), "/" + std::string(254, 'x')},
      {std::string(255, 'x'), ""},
  };
  for (const auto& [section, object] : table) {
    EXPECT_EQ(SharedMemoryObjectName(section), object) << section;
  }
}

TEST(SharedMemoryNameTest, RefusesUnusableNamesWithoutTouchingTheSystem) {
  ShmHandle handle;
  EXPECT_EQ(OpenSharedMemory("", ShmAccess::kRead, &handle), ShmResult::kFailed);
  EXPECT_EQ(CreateOrOpenSharedMemory(std::string(300, 'x'), 16, ShmAccess::kRead, &handle),
            ShmResult::kFailed);
  // The handle still holds no descriptor after both refusals, so there is nothing to close.
  EXPECT_EQ(handle.fd, -1);
  EXPECT_FALSE(RemoveSharedMemory(""));
}

}  // namespace
}  // namespace cg::platform
