// CScratchPool: the per-thread scratch spaces of one compiled pattern set.
//
// Vectorscan databases are read-only and shared, but every concurrent scan needs its own scratch.
// The pool keeps the scratches that scans have given back and clones a new one from the prototype
// when all are in use, so it grows to the highest number of concurrent scans and no further. Being
// owned by its pattern set (rather than thread-local), a scratch can never outlive its databases or
// be used with the databases of another pattern set.
#ifndef CG_ENGINE_MATCH_SCRATCHPOOL_H_
#define CG_ENGINE_MATCH_SCRATCHPOOL_H_

#include <hs/hs.h>

#include <mutex>
#include <string>
#include <vector>

namespace vndlp::match {

class CScratchPool {
 public:
  // Takes ownership of `prototype`, which must be allocated for every database scanned with the
  // pool's scratches. A null prototype gives a pool whose Acquire() fails.
  explicit CScratchPool(hs_scratch_t* prototype);
  // REQUIRES: no scratch is leased.
  ~CScratchPool();
  CScratchPool(const CScratchPool&) = delete;
  CScratchPool& operator=(const CScratchPool&) = delete;

  // Returns a scratch for the calling thread's exclusive use until Release(); nullptr (and
  // *error) when none can be allocated. Thread-safe.
  hs_scratch_t* Acquire(std::string* error);
  // Gives back a scratch from Acquire(). Thread-safe.
  void Release(hs_scratch_t* scratch);

 private:
  hs_scratch_t* m_pPrototype;
  std::mutex m_mutex;
  std::vector<hs_scratch_t*> m_vecFree;
};

// Holds one leased scratch for a scope.
class CScratchLease {
 public:
  CScratchLease(CScratchPool* pool, std::string* error)
      : m_pPool(pool), m_pScratch(pool->Acquire(error)) {}
  ~CScratchLease() {
    if (m_pScratch != nullptr) m_pPool->Release(m_pScratch);
  }
  CScratchLease(const CScratchLease&) = delete;
  CScratchLease& operator=(const CScratchLease&) = delete;
  hs_scratch_t* get() const { return m_pScratch; }

 private:
  CScratchPool* m_pPool;
  hs_scratch_t* m_pScratch;
};

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_SCRATCHPOOL_H_
