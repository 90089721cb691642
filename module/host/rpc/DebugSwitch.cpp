/*
 * Keeps one process-wide number in an atomic, with relaxed order because no other data is
 * published through it.
 */
#include "host/rpc/DebugSwitch.h"

#include <atomic>

namespace cg::host {
namespace {
std::atomic<uint32_t> g_debugOutput{0};
}

uint32_t DebugOutputSwitch() { return g_debugOutput.load(std::memory_order_relaxed); }
void SetDebugOutputSwitch(uint32_t value) { g_debugOutput.store(value, std::memory_order_relaxed); }

}  // namespace cg::host
