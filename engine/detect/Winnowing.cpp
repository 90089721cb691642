/*
 * Reduces a token list to a sparse list of shingle hashes with their byte spans. Winnow hashes
 * each run of tokens through ShingleHash and Mix, then slides a window over the hashes and reports
 * a position when it becomes the minimum. Lists too short for that take one of two early exits.
 */
#include "engine/detect/Winnowing.h"

#include <deque>

namespace vndlp::engine::detect {
namespace {

uint64_t Mix(uint64_t x) {
  // A finalizer (splitmix64) spreads the combined token hashes so that minima are uniform.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

uint64_t ShingleHash(const std::vector<Token>& tokens, size_t first, size_t count) {
  uint64_t hash = 0x9e3779b97f4a7c15ull;
  // The chained mixing makes word order count. The index added is relative to `first`, so a
  // passage hashes alike wherever it stands.
  for (size_t i = first; i < first + count; ++i) hash = Mix(hash ^ tokens[i].hash) + i - first;
  return Mix(hash);
}

}  // namespace

std::vector<Selected> Winnow(const std::vector<Token>& tokens) {
  std::vector<Selected> selected;
  if (tokens.empty()) return selected;
  if (tokens.size() < kShingleTokens) {
    selected.push_back(
        {ShingleHash(tokens, 0, tokens.size()), tokens.front().from, tokens.back().to});
    return selected;
  }
  const size_t shingles = tokens.size() - kShingleTokens + 1;
  std::vector<uint64_t> hashes(shingles);
  for (size_t i = 0; i < shingles; ++i) hashes[i] = ShingleHash(tokens, i, kShingleTokens);
  auto add = [&](size_t i) {
    selected.push_back({hashes[i], tokens[i].from, tokens[i + kShingleTokens - 1].to});
  };
  // At most one window exists, as with 8 tokens and 4 shingles. The <= picks the rightmost
  // minimum, matching the deque below.
  if (shingles <= kWinnowWindow) {
    size_t best = 0;
    for (size_t i = 1; i < shingles; ++i) {
      if (hashes[i] <= hashes[best]) best = i;
    }
    add(best);
    return selected;
  }
  // A deque of candidate positions with increasing hashes: its front is the window's minimum.
  std::deque<size_t> window;
  size_t last = SIZE_MAX;
  for (size_t i = 0; i < shingles; ++i) {
    while (!window.empty() && hashes[window.back()] >= hashes[i]) window.pop_back();
    window.push_back(i);
    // The window covers i - 3 to i, so at i = 5 a front of 1 expires. One pop is enough because i
    // advances by one.
    if (window.front() + kWinnowWindow <= i) window.pop_front();
    if (i + 1 >= kWinnowWindow && window.front() != last) {
      last = window.front();
      add(last);
    }
  }
  return selected;
}

}  // namespace vndlp::engine::detect
