// Latency figures of the benchmarks that time calls one by one, and the text form the instant
// messages they send take.
#ifndef CG_BENCH_BENCH_LATENCY_H_
#define CG_BENCH_BENCH_LATENCY_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testutil/Utf16Le.h"

namespace bench {

using cg::testing::Utf16Le;  // the form in which hooks send message text

using cg::testing::Utf16Le;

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

}  // namespace bench

#endif  // CG_BENCH_BENCH_LATENCY_H_
