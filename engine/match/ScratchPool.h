// CScratchPool: the per-scan workspaces of one compiled pattern set.
//
// Vectorscan databases are read-only and shared, but every concurrent scan needs its own scratch;
// the matcher's selection needs a table by pattern as well. The pool keeps the workspaces that scans
// have given back and makes a new one (its scratch cloned from the prototype) when all are in use,
// so it grows to the highest number of concurrent scans and no further. Being owned by its pattern
// set (rather than thread-local), a workspace can never outlive its databases, be used with the
// databases of another pattern set, or stay behind when a new policy replaces the set.
#ifndef CG_ENGINE_MATCH_SCRATCHPOOL_H_
#define CG_ENGINE_MATCH_SCRATCHPOOL_H_

#include <hs/hs.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vndlp::match {

// What one scan holds for its own use while it runs.
struct CScanWorkspace {
  CScanWorkspace() = default;
  ~CScanWorkspace() {
    if (scratch != nullptr) hs_free_scratch(scratch);
  }
  CScanWorkspace(const CScanWorkspace&) = delete;
  CScanWorkspace& operator=(const CScanWorkspace&) = delete;

  hs_scratch_t* scratch = nullptr;  // owned
  // By pattern, for the selection of reported spans; every entry is zero between scans (a user
  // resets the entries it set, listed in `planTouched`).
  std::vector<uint32_t> planCursors;
  std::vector<uint32_t> planTouched;
  // The windows of one second-pass search of several, one after another (at most 64 KiB and
  // one window of less).
  std::string spanBatch;
};

class CScratchPool {
 public:
  // Takes ownership of `prototype`, which must be allocated for every database scanned with the
  // pool's scratches. A null prototype gives a pool whose Acquire() fails.
  explicit CScratchPool(hs_scratch_t* prototype);
  // REQUIRES: no workspace is leased.
  ~CScratchPool();
  CScratchPool(const CScratchPool&) = delete;
  CScratchPool& operator=(const CScratchPool&) = delete;

  // Returns a workspace for the calling thread's exclusive use until Release(); nullptr (and
  // *error) when no scratch can be allocated. Thread-safe.
  CScanWorkspace* Acquire(std::string* error);
  // Gives back a workspace from Acquire(). Thread-safe.
  void Release(CScanWorkspace* workspace);

 private:
  hs_scratch_t* m_pPrototype;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<CScanWorkspace>> m_vecFree;
};

// Holds one leased workspace for a scope.
class CScratchLease {
 public:
  CScratchLease(CScratchPool* pool, std::string* error)
      : m_pPool(pool), m_pWorkspace(pool->Acquire(error)) {}
  ~CScratchLease() {
    if (m_pWorkspace != nullptr) m_pPool->Release(m_pWorkspace);
  }
  CScratchLease(const CScratchLease&) = delete;
  CScratchLease& operator=(const CScratchLease&) = delete;
  hs_scratch_t* get() const { return m_pWorkspace != nullptr ? m_pWorkspace->scratch : nullptr; }
  CScanWorkspace* workspace() const { return m_pWorkspace; }

 private:
  CScratchPool* m_pPool;
  CScanWorkspace* m_pWorkspace;
};

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_SCRATCHPOOL_H_
