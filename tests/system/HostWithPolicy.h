// A test fixture with a tree of its own and its host, started with no desktop (nothing may pop up
// on the machine that runs the tests) and a policy loaded; the host is stopped after the test.
#ifndef TESTS_SYSTEM_HOSTWITHPOLICY_H_
#define TESTS_SYSTEM_HOSTWITHPOLICY_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/system/HostProcess.h"

namespace cg::testing {

class HostWithPolicy : public ::testing::Test {
 protected:
  // Starts the host and loads `envelope` (the policy envelope's JSON text).
  void StartWithPolicy(const std::string& envelope) {
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    PushPolicyWhenReachable(tree_, tree_.dir().Write("envelope.json", envelope));
    ASSERT_TRUE(host_->WaitForLog("the initialization policy was successful.")) << tree_.Log();
  }
  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
    }
  }

  AgentTreeCopy tree_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace cg::testing

#endif  // TESTS_SYSTEM_HOSTWITHPOLICY_H_
