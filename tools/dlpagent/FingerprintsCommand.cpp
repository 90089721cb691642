#include <cstdio>

#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {

int RunFingerprints(const Args& args) {
  (void)args;
  std::fprintf(stderr, "dlpagent: 'fingerprint' is not available in this build\n");
  return 2;
}

}  // namespace cg::dlpagent
