// A stand-in for the host in the courier's crash test: loads ReportCourier.so, initialises it and
// hands it COUNT logs {"fields":[],"n":N}, printing "accepted N" after each one the courier
// accepted, then waits (uploading) until it is killed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "courier/IUploadFile.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 3;
  auto get = reinterpret_cast<Courier::PFuncGetUploadFileInstance>(dlsym(library, "GetUploadFileInstance"));
  if (get == nullptr) return 4;
  Courier::IUploadFile* courier = get();
  courier->Initialise(0);
  const int count = std::atoi(argv[2]);
  for (int n = 0; n < count; ++n) {
    std::string log = "{\"fields\":[],\"n\":" + std::to_string(n) + "}";
    if (courier->Upload(log.c_str(), "data_leakage_prevent")) {
      std::printf("accepted %d\n", n);
      std::fflush(stdout);
    }
  }
  std::printf("done\n");
  std::fflush(stdout);
  for (;;) pause();
}
