// Small helpers for handing framework objects out through `void** out` parameters.
#ifndef KORBASE_OBJECTS_H_
#define KORBASE_OBJECTS_H_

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

}  // namespace korbase

#endif  // KORBASE_OBJECTS_H_
