// The agent framework's published interfaces: reference-counted objects, the root factory, the
// module manager and the text type that crosses the boundary.
//
// Every framework object follows ISmartUnknown: slot 0 adds a reference, slot 1 releases one (the
// object destroys itself at zero), slot 2 answers another interface of the same object. Interfaces
// add their own operations from slot 3 on; the order of the virtual functions below is the slot
// order callers rely on, so new operations are only ever appended.
//
// Entry point of every framework library (KORBase.so and its modules):
//   extern "C" KORRESULT CreateKORObject(const Base::KORGUID* id, void** out);
// which stores a new reference in *out and answers 0, or answers an error code.
#ifndef KOR_KORBASE_H_
#define KOR_KORBASE_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/UuidText.h"

#if defined(__GNUC__)
#define KOR_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KOR_EXPORT extern "C"
#endif

namespace Base {

using KORRESULT = int32_t;
constexpr KORRESULT KOR_OK = 0;
constexpr KORRESULT KOR_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr KORRESULT KOR_E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr KORRESULT KOR_E_INVALIDARG = static_cast<int32_t>(0x80070057u);

// A 128-bit interface or object identifier in the usual Windows field layout.
struct KORGUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  bool operator==(const KORGUID& other) const {
    return std::memcmp(this, &other, sizeof(KORGUID)) == 0;
  }
};

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces. Answers false on any other
// text and leaves *out unchanged.
inline bool ParseKORGUID(std::string_view text, KORGUID* out) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  cg::UuidBytes bytes;
  if (!cg::ParseUuidText(text, &bytes)) return false;
  KORGUID g{};
  g.data1 =
      uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.data4, bytes.data() + 8, 8);
  *out = g;
  return true;
}

// A compile-time identifier from its text form; the text must be valid.
inline constexpr KORGUID MakeKORGUID(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1,
                                     uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
                                     uint8_t b7) {
  return KORGUID{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

// {6DADA238-8BD1-4DE4-A224-7D27539DA995}: the base interface every framework object answers.
inline constexpr KORGUID IID_ISmartUnknown =
    MakeKORGUID(0x6DADA238, 0x8BD1, 0x4DE4, 0xA2, 0x24, 0x7D, 0x27, 0x53, 0x9D, 0xA9, 0x95);

class ISmartUnknown {
 public:
  virtual uint32_t AddRef() = 0;                                         // slot 0
  virtual uint32_t Release() = 0;                                        // slot 1
  virtual KORRESULT QueryInterface(const KORGUID& iid, void** out) = 0;  // slot 2

 protected:
  ~ISmartUnknown() = default;  // objects are destroyed through Release only
};

// The factory of a framework library or module: stores a new reference to the object `id` names.
using PFuncCreateKORObject = KORRESULT (*)(const KORGUID* id, void** out);

// A held reference to a framework object: releases it when the holder goes.
template <class T>
class SmartPtr {
 public:
  SmartPtr() = default;
  // Adopts a reference the caller already owns (as CreateKORObject hands it out).
  explicit SmartPtr(T* adopted) : p_(adopted) {}
  SmartPtr(const SmartPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  SmartPtr(SmartPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  SmartPtr& operator=(SmartPtr other) noexcept {
    T* old = p_;
    p_ = other.p_;
    other.p_ = old;
    return *this;
  }
  ~SmartPtr() { Reset(); }

  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Out-parameter for a factory: releases what is held and answers the slot to fill.
  void** Receive() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Reference counting for objects that implement framework interfaces.
class CKORObjectBase {
 public:
  virtual ~CKORObjectBase() = default;
  uint32_t AddRefImpl() { return ++refs_; }
  uint32_t ReleaseImpl() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> refs_{1};  // the creator holds the first reference
};

// The object creator the framework templates are parameterised with.
template <class T>
struct default_object_creator {
  template <class... Args>
  static T* Create(Args&&... args) {
    return new T(std::forward<Args>(args)...);
  }
};

// Joins the reference count with one interface I, answered for `iid` and for IID_ISmartUnknown.
// T derives from CKORObjectImpl<T, I, ...>.
template <class T, class I, const KORGUID& kIid, class Creator = default_object_creator<T>>
class CKORObjectImpl : public CKORObjectBase, public I {
 public:
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  KORRESULT QueryInterface(const KORGUID& iid, void** out) override {
    if (out == nullptr) return KOR_E_INVALIDARG;
    if (iid == kIid || iid == IID_ISmartUnknown) {
      AddRefImpl();
      *out = static_cast<I*>(this);
      return KOR_OK;
    }
    return KOR_E_NOINTERFACE;  // *out is left as the caller had it
  }
  template <class... Args>
  static T* CreateObject(Args&&... args) {
    return Creator::Create(std::forward<Args>(args)...);
  }
};

}  // namespace Base

namespace NSFRAMEWORK {

// The text type that crosses the framework boundary: UTF-16, owned by the holder.
class SimpleString {
 public:
  SimpleString() = default;
  explicit SimpleString(std::u16string_view text) : text_(text) {}
  void Assign(std::u16string_view text) { text_.assign(text); }
  void Clear() { text_.clear(); }
  const char16_t* c_str() const { return text_.c_str(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::u16string& str() const { return text_; }

 private:
  std::u16string text_;
};

}  // namespace NSFRAMEWORK

namespace Base {

// {AA40D0F0-0DF8-4E97-B142-9DEF8DA7EEF6}: the root object of KORBase.so, the module manager.
inline constexpr KORGUID CLSID_KORModuleManager =
    MakeKORGUID(0xAA40D0F0, 0x0DF8, 0x4E97, 0xB1, 0x42, 0x9D, 0xEF, 0x8D, 0xA7, 0xEE, 0xF6);

class IKORModuleManager : public ISmartUnknown {
 public:
  // slot 3: the factory of the named module ("module.base", "module.commonconfig",
  // "module.framework.external", "module.popwinmgr"), or null when there is no such module.
  // Calling the factory with an interface id and an out pointer answers KOR_E_INVALIDARG for a
  // null out, KOR_E_NOINTERFACE for an interface the module does not have, else 0 and a reference.
  virtual PFuncCreateKORObject GetModule(const char16_t* moduleName) = 0;
};

}  // namespace Base

#endif  // KOR_KORBASE_H_
