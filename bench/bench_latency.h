// Latency figures of the benchmarks that time calls one by one, and the text form the instant
// messages they send take.
#ifndef CG_BENCH_BENCH_LATENCY_H_
#define CG_BENCH_BENCH_LATENCY_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Latency {
  double p50us = 0, p99us = 0;
};

// The p50 and p99 of the times given (in microseconds); zeros when there are none.
inline Latency Percentiles(std::vector<double> us) {
  Latency f;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.p50us = us[us.size() / 2];
  f.p99us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

// ASCII text as UTF-16LE, as the instant-message hooks send a message.
inline std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace bench

#endif  // CG_BENCH_BENCH_LATENCY_H_
