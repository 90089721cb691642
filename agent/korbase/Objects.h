// Small helpers for handing framework objects out through `void** out` parameters.
#ifndef KORBASE_OBJECTS_H_
#define KORBASE_OBJECTS_H_

#include <new>

#include "kor/KORBase.h"

namespace korbase {

// Stores a new object (whose creation reference passes to the caller) as interface I.
template <class I, class T>
Base::KORRESULT HandOutNew(T* object, void** out) {
  *out = static_cast<I*>(object);
  return Base::KOR_OK;
}

// Stores a further reference to a shared object as interface I.
template <class I, class T>
Base::KORRESULT HandOutShared(T* object, void** out) {
  object->AddRef();
  *out = static_cast<I*>(object);
  return Base::KOR_OK;
}

// A new held reference to `object`.
template <class T>
Base::SmartPtr<T> Hold(T* object) {
  if (object != nullptr) object->AddRef();
  return Base::SmartPtr<T>(object);
}

// True when the code of `object` (the library holding its virtual table) is still loaded.
bool CodeStillLoaded(const void* object);

// Gives back a reference that the framework held for another library (an observer, a receiver)
// when the framework goes. When that library was unloaded first, calling Release would run
// unmapped code: the reference is then dropped without a call.
template <class T>
void ReleaseForeign(Base::SmartPtr<T>& held) {
  if (held && !CodeStillLoaded(held.get())) {
    alignas(Base::SmartPtr<T>) unsigned char slot[sizeof(Base::SmartPtr<T>)];
    new (slot) Base::SmartPtr<T>(std::move(held));  // never destroyed: no Release
    return;
  }
  held.Reset();
}

}  // namespace korbase

#endif  // KORBASE_OBJECTS_H_
