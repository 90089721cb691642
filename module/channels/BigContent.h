// The big-file test: content above the agent's big-file limit (the settings block's) passes
// unscanned, its release reported when the settings ask for it.
#ifndef CG_CHANNELS_BIGCONTENT_H_
#define CG_CHANNELS_BIGCONTENT_H_

#include <cstdint>

namespace cg {

// True when content of `size` bytes is big; *report (when given) then says whether its release is
// reported. Without a readable settings block nothing is big.
bool IsBigContentSize(uint64_t size, bool* report);

}  // namespace cg

#endif  // CG_CHANNELS_BIGCONTENT_H_
