// Compiles the engine's policy JSON (grammar: docs/policy.md) into a CompiledPolicy.
//
// The compiler is strict: an unknown member, a wrong type, an unknown name in an expression, a
// cycle between combinations, an unknown data identifier or file type, or a pattern the matcher
// refuses fails the whole policy with a message that names the place ("rules[2].keywords[0]: ...").
// A policy is never half-loaded, so a fault cannot turn into an engine that passes everything.
//
// Every input is bounded: text size, counts of rules, items and tree nodes, lengths of names and
// items, expression length and nesting.
//
// Threads: any; the result is immutable.
#ifndef VNDLP_ENGINE_POLICY_POLICYCOMPILER_H_
#define VNDLP_ENGINE_POLICY_POLICYCOMPILER_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/Status.h"
#include "engine/policy/CompiledPolicy.h"

namespace vndlp::engine {

inline constexpr size_t kMaxPolicyBytes = 16u << 20;
inline constexpr size_t kMaxRules = 10000;
inline constexpr size_t kMaxTargets = 10000;
inline constexpr size_t kMaxItemsPerRule = 100000;
inline constexpr size_t kMaxPatterns = 200000;
inline constexpr size_t kMaxItemBytes = 4096;
inline constexpr size_t kMaxUserDataBytes = 65536;
inline constexpr size_t kMaxTreeNodes = 100000;
inline constexpr int kMaxCombinationDepth = 16;

struct CompileOptions {
  bool compilePatterns = true;  // false: stop before building the pattern database
  // The engine's configuration folder, where registered fingerprints and record sets are read
  // (empty: none are).
  std::string configFolder;
};

// Answers the compiled policy, or an invalid-argument status whose message says what in the text
// does not compile.
cg::Result<std::shared_ptr<const CompiledPolicy>> CompilePolicy(std::string_view text,
                                                                const CompileOptions& options = {});

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_POLICY_POLICYCOMPILER_H_
