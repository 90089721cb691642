#include "engine/match/ScratchPool.h"

namespace vndlp::match {

CScratchPool::CScratchPool(hs_scratch_t* prototype) : m_pPrototype(prototype) {}

CScratchPool::~CScratchPool() {
  for (hs_scratch_t* scratch : m_vecFree) hs_free_scratch(scratch);
  if (m_pPrototype != nullptr) hs_free_scratch(m_pPrototype);
}

hs_scratch_t* CScratchPool::Acquire(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_vecFree.empty()) {
      hs_scratch_t* scratch = m_vecFree.back();
      m_vecFree.pop_back();
      return scratch;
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
  return scratch;
}

void CScratchPool::Release(hs_scratch_t* scratch) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecFree.push_back(scratch);
}

}  // namespace vndlp::match
