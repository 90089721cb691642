/*
 * Prints store entries in the order given, as tab-separated lines or as a JSON array; an empty
 * list gives no lines or an empty array, and JSON mode returns Print's status.
 */
#include "tools/dlpagent/StoreListing.h"

#include <cstdio>

#include "tools/dlpagent/CommandLine.h"

namespace cg::dlpagent {

int PrintStoreEntries(const std::vector<vndlp::wrapper::CVnStoreEntry>& entries, bool json) {
  if (!json) {
    for (const auto& entry : entries) {
      std::printf("%s\t%s\n", entry.name.c_str(), entry.summary.c_str());
    }
    return kDone;
  }
  JsonOut out;
  out.StartArray();
  for (const auto& entry : entries) {
    out.StartObject();
    out.Field("name", entry.name);
    out.Field("summary", entry.summary);
    out.EndObject();
  }
  out.EndArray();
  return out.Print();
}

}  // namespace cg::dlpagent
