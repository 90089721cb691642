/*
 * Lends scan workspaces and takes them back, with the free list owning those not on loan. Acquire
 * hands out a raw pointer whose ownership stays with the borrower until Release wraps it again.
 */
#include "engine/match/ScratchPool.h"

namespace vndlp::match {

CScratchPool::CScratchPool(hs_scratch_t* prototype) : m_pPrototype(prototype) {}

CScratchPool::~CScratchPool() {
  m_vecFree.clear();  // their scratches before the prototype
  if (m_pPrototype != nullptr) hs_free_scratch(m_pPrototype);
}

CScanWorkspace* CScratchPool::Acquire(std::string* error) {
  {
    // The lock ends with this block, so a slow clone does not hold up other threads.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_vecFree.empty()) {
      CScanWorkspace* workspace = m_vecFree.back().release();
      m_vecFree.pop_back();
      return workspace;
    }
  }
  if (m_pPrototype == nullptr) {
    *error = "no scratch space for this pattern set";
    return nullptr;
  }
  // Cloning only reads the prototype, so it needs no lock.
  hs_scratch_t* scratch = nullptr;
  hs_error_t rc = hs_clone_scratch(m_pPrototype, &scratch);
  if (rc != HS_SUCCESS) {
    *error = "cannot allocate scratch space (Vectorscan error " + std::to_string(rc) + ")";
    return nullptr;
  }
  auto workspace = std::make_unique<CScanWorkspace>();
  workspace->scratch = scratch;
  return workspace.release();
}

void CScratchPool::Release(CScanWorkspace* workspace) {
  // Owned before the push, so the workspace is freed if the list cannot grow.
  std::unique_ptr<CScanWorkspace> owned(workspace);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecFree.push_back(std::move(owned));
}

}  // namespace vndlp::match
