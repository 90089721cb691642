// One "host" of the last-use race: loads SendTally.so, waits until the go file appears, takes one
// use off a grant, and exits with 10 + UpdateItemEx's answer.
//   sendtally_consumer LIBRARY STAFF KEY1K KEY63K KEYREMAIN GOFILE
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sendtally/SendTallyExports.h"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 3;
  auto update =
      reinterpret_cast<sendtally::PFuncUpdateItemEx>(dlsym(library, sendtally::kUpdateItemExport));
  if (update == nullptr) return 4;
  const int64_t staff = std::strtoll(argv[2], nullptr, 10);
  struct stat st;
  for (int i = 0; i < 10000 && stat(argv[6], &st) != 0; ++i) usleep(500);
  const int32_t answer =
      update(staff, 0, argv[3], uint32_t(std::strlen(argv[3])), argv[4],
             uint32_t(std::strlen(argv[4])), argv[5], uint32_t(std::strlen(argv[5])));
  return 10 + answer;
}
