#include <cstdio>

#include "tools/dlpagent/Commands.h"

namespace cg::dlpagent {

int RunEdm(const Args& args) {
  (void)args;
  std::fprintf(stderr, "dlpagent: 'edm' is not available in this build\n");
  return 2;
}

}  // namespace cg::dlpagent
