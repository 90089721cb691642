// The matcher's disguise handling on arbitrary bytes: the survey, the normalised and look-alike
// views and the payload finder, two levels deep as the matcher runs them. Every span of a view or
// payload must map back inside the bytes it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/text/Payloads.h"
#include "engine/text/TextSurvey.h"
#include "engine/text/TextViews.h"

namespace {

void CheckMap(const vndlp::text::SpanMap& map, size_t outBytes, size_t sourceBytes) {
  for (size_t from = 0; from < outBytes; from += 1 + from / 3) {
    uint64_t a = 0, b = 0;
    map.ToSource(from, outBytes, &a, &b);
    if (a > b || b > sourceBytes) std::abort();
  }
}

void Level(std::string_view text, int depth, uint64_t* budget) {
  const vndlp::text::TextSurvey survey = vndlp::text::Survey(text);
  vndlp::text::TextView plain;
  vndlp::text::Normalize(text, &plain);
  if (!plain.identity) CheckMap(plain.map, plain.text.size(), text.size());
  for (bool folded : {true, false}) {
    vndlp::text::TextView lookAlike;
    vndlp::text::Skeleton(plain.Text(text), folded, &lookAlike);
    if (!lookAlike.identity)
      CheckMap(lookAlike.map, lookAlike.text.size(), plain.Text(text).size());
  }
  std::vector<vndlp::text::Payload> payloads;
  vndlp::text::FindPayloads(text, survey, budget, &payloads);
  for (const vndlp::text::Payload& payload : payloads) {
    CheckMap(payload.map, payload.text.size(), text.size());
    if (depth < 2) Level(payload.text, depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t budget = 1 << 20;
  Level(std::string_view(reinterpret_cast<const char*>(data), size), 1, &budget);
  return 0;
}
