// Arbitrary text into the policy compiler: it must answer a policy or a message, never crash,
// hang or leak. A compiled policy must be internally consistent (every node's role and parent,
// every expression's operands within the tree, every pattern mapped to a used rule).
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/policy/PolicyCompiler.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckPolicy(const vndlp::engine::CompiledPolicy& policy) {
  using vndlp::engine::ExprOp;
  const auto& nodes = policy.tree.GetNodeList();
  Check(nodes.size() == policy.nodes.size());
  Check(!nodes.empty() && nodes[0].m_iParent == -1);
  for (size_t i = 1; i < nodes.size(); ++i) {
    Check(nodes[i].m_iParent >= 0 && static_cast<size_t>(nodes[i].m_iParent) < i);
    Check(nodes[i].m_value != nullptr);
    const auto& info = policy.nodes[i];
    Check(info.target >= 0 && static_cast<size_t>(info.target) < policy.targets.size());
    size_t depth = 0;
    for (const ExprOp& op : info.expr) {
      if (op.kind == ExprOp::kPush) {
        Check(op.arg > i && op.arg < nodes.size());
        ++depth;
      } else if (op.kind == ExprOp::kNot) {
        Check(depth >= 1);
      } else {
        Check(op.arg >= 2 && depth >= op.arg);
        depth -= op.arg - 1;
      }
    }
    Check(info.expr.empty() || depth == 1);
  }
  for (size_t p = 0; p < policy.patternRule.size(); ++p) {
    Check(policy.patternRule[p] < policy.rules.size());
    Check(policy.rules[policy.patternRule[p]].used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = 3;  // the compiler's warnings would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vndlp::engine::CompileOptions options;
  options.compilePatterns =
      size <= 4096;  // keep each run short; the structure is checked either way
  auto policy = vndlp::engine::CompilePolicy(text, options);
  if (policy.ok()) {
    Check(*policy != nullptr);
    CheckPolicy(**policy);
  } else {
    Check(!policy.status().message().empty());
  }
  return 0;
}
