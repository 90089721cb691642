#include <cstdio>

#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {

int RunIncidents(const Args& args) {
  (void)args;
  std::fprintf(stderr, "dlpagent: 'incidents' is not available in this build\n");
  return 2;
}

}  // namespace cg::dlpagent
