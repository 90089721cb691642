// The debug line of the RPC server routines: one printf-formatted text to the debugger output,
// written only while the debug-output switch is 1.
#ifndef CG_HOST_RPC_RPCDEBUGLINE_H_
#define CG_HOST_RPC_RPCDEBUGLINE_H_

#include <cstddef>

namespace cg::host {

// Formats the text into a buffer of 256 characters, or into a heap buffer when the result needs
// more, and writes it to the debugger output when the debug-output switch is 1. When the heap
// buffer cannot be had, writes the format text and then "out of memory.\n" to the debugger
// output, whatever the switch. Thread-safe.
void RpcDebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests replace the heap allocation (null: the default, malloc) to reach the out-of-memory path;
// the allocator answers memory that free() releases, or null.
using RpcDebugLineAllocator = void* (*)(size_t size);
void SetRpcDebugLineAllocatorForTesting(RpcDebugLineAllocator allocator);

}  // namespace cg::host

#endif  // CG_HOST_RPC_RPCDEBUGLINE_H_
