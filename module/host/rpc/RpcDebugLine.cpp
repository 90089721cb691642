/*
 * Formats a printf-style line and passes it to the debugger output. A first pass on the stack
 * measures the text and is enough when it fits; a longer text is formatted again on the heap. The
 * switch is read after formatting, so the arguments must be valid even when it is off.
 */
#include "host/rpc/RpcDebugLine.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/rpc/DebugSwitch.h"
#include "platform/DebugOutput.h"

namespace cg::host {
namespace {

constexpr size_t kInlineChars = 256;
std::atomic<RpcDebugLineAllocator> g_allocator{nullptr};

void* Allocate(size_t size) {
  RpcDebugLineAllocator allocator = g_allocator.load(std::memory_order_relaxed);
  return allocator != nullptr ? allocator(size) : std::malloc(size);
}

}  // namespace

void RpcDebugLine(const char* format, ...) {
  char inline_buffer[kInlineChars];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy, which every return
  // path must end.
  va_copy(again, args);
  const int needed = std::vsnprintf(inline_buffer, sizeof(inline_buffer), format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  // The count leaves out the NUL: 255 characters still fit, 256 take a 257-byte heap buffer.
  if (static_cast<size_t>(needed) < sizeof(inline_buffer)) {
    va_end(again);
    if (DebugOutputSwitch() == 1) {
      platform::OutputDebugText(std::string_view(inline_buffer, static_cast<size_t>(needed)));
    }
    return;
  }
  char* heap = static_cast<char*>(Allocate(static_cast<size_t>(needed) + 1));
  if (heap == nullptr) {
    va_end(again);
    platform::OutputDebugText(std::string_view(format));
    platform::OutputDebugText(std::string_view("out of memory.\n"));
    return;
  }
  std::vsnprintf(heap, static_cast<size_t>(needed) + 1, format, again);
  va_end(again);
  if (DebugOutputSwitch() == 1) {
    platform::OutputDebugText(std::string_view(heap, static_cast<size_t>(needed)));
  }
  std::free(heap);
}

void SetRpcDebugLineAllocatorForTesting(RpcDebugLineAllocator allocator) {
  g_allocator.store(allocator, std::memory_order_relaxed);
}

}  // namespace cg::host
