// A stand-in for the host in the courier's crash tests: loads ReportCourier.so, initialises it and
// hands it COUNT logs, printing "accepted N" after each one the courier accepted, then waits
// (delivering) until it is killed. The logs are {"fields":[],"n":N}, or with a third argument
// "record" incident records whose "event_id" is "incident-N".
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "courier/IUploadFile.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const bool record = argc == 4 && std::strcmp(argv[3], "record") == 0;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 3;
  auto get = reinterpret_cast<Courier::PFuncGetUploadFileInstance>(
      dlsym(library, "GetUploadFileInstance"));
  if (get == nullptr) return 4;
  Courier::IUploadFile* courier = get();
  courier->Initialise(0);
  const int count = std::atoi(argv[2]);
  for (int n = 0; n < count; ++n) {
    std::string log =
        record
            ? "{\"fields\":[{\"name\":\"event_id\",\"value_type\":0,\"single_string\":\"incident-" +
                  std::to_string(n) +
                  "\"},{\"name\":\"opt_flag\",\"value_type\":2,\"single_integer\":3}]}"
            : "{\"fields\":[],\"n\":" + std::to_string(n) + "}";
    if (courier->Upload(log.c_str(), "data_leakage_prevent")) {
      std::printf("accepted %d\n", n);
      std::fflush(stdout);
    }
  }
  std::printf("done\n");
  std::fflush(stdout);
  for (;;) pause();
}
