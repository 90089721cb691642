#include <cstdio>

#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {

int RunGrants(const Args& args) {
  (void)args;
  std::fprintf(stderr, "dlpagent: 'grant' is not available in this build\n");
  return 2;
}

}  // namespace cg::dlpagent
