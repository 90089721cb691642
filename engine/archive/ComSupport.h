// Helpers for talking to the codec library's COM-style objects: reference counting for the objects
// we hand to it, variants and strings allocated by the library's own allocator, and the 32-bit
// wchar_t text of its interfaces.
#ifndef VNDLP_ENGINE_ARCHIVE_COMSUPPORT_H_
#define VNDLP_ENGINE_ARCHIVE_COMSUPPORT_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "Common/Vn7ZipApi.h"

namespace vndlp::sevenzip {

// The library's string and variant allocator. Strings the library hands out are freed with its
// functions, and strings we hand to it (passwords, names) are made with them.
struct Runtime {
  vn7z::PFuncSysAllocString sysAllocString = nullptr;
  vn7z::PFuncSysFreeString sysFreeString = nullptr;
  vn7z::PFuncSysStringByteLen sysStringByteLen = nullptr;
  vn7z::PFuncVariantClear variantClear = nullptr;

  bool IsComplete() const {
    return sysAllocString != nullptr && sysFreeString != nullptr && sysStringByteLen != nullptr &&
           variantClear != nullptr;
  }
};

// A PROPVARIANT filled by the library, cleared with the library's VariantClear.
class PropVariant {
 public:
  explicit PropVariant(const Runtime& runtime) : m_runtime(runtime) { m_value = {}; }
  ~PropVariant() { Clear(); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;

  vn7z::PROPVARIANT* Out() {
    Clear();
    return &m_value;
  }
  const vn7z::PROPVARIANT& Get() const { return m_value; }
  void Clear();

  bool IsBool() const { return m_value.vt == vn7z::kVT_BOOL; }
  bool IsUInt32() const { return m_value.vt == vn7z::kVT_UI4; }
  bool IsUInt64() const { return m_value.vt == vn7z::kVT_UI8; }
  bool IsString() const { return m_value.vt == vn7z::kVT_BSTR && m_value.bstrVal != nullptr; }
  bool BoolValue() const { return IsBool() && m_value.boolVal != 0; }
  // A string value as text (empty for other types).
  std::wstring StringValue() const;
  // A string value as its raw bytes (the library stores binary data such as class ids and
  // signatures in strings).
  std::string BinaryValue() const;
  // 32- or 64-bit unsigned value; false for other types.
  bool UInt64Value(uint64_t* value) const;

 private:
  const Runtime& m_runtime;
  vn7z::PROPVARIANT m_value;
};

// Reference counting of an object we implement: it starts with one reference (the creator's)
// and deletes itself on the last Release.
template <class Derived>
class RefCounted {
 public:
  uint32_t AddRefImpl() { return ++m_uRefs; }
  uint32_t ReleaseImpl() {
    const uint32_t left = --m_uRefs;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<uint32_t> m_uRefs{1};
};

// A reference to a library interface, released when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* object) : m_p(object) {}  // takes over one reference
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }

  void Reset() {
    if (m_p != nullptr) m_p->Release();
    m_p = nullptr;
  }
  T* Get() const { return m_p; }
  // Hands the reference over to the caller; the pointer is empty afterwards.
  T* Detach() {
    T* object = m_p;
    m_p = nullptr;
    return object;
  }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For an out parameter: releases the current object first.
  void** ReceiveVoid() {
    Reset();
    return reinterpret_cast<void**>(&m_p);
  }
  T** Receive() {
    Reset();
    return &m_p;
  }

 private:
  T* m_p = nullptr;
};

// Asks `object` for interface `iid`; the answer is empty when it does not offer it.
template <class T>
ComPtr<T> QueryInterfaceOf(vn7z::IUnknown* object, const vn7z::GUID& iid) {
  ComPtr<T> result;
  if (object != nullptr && object->QueryInterface(iid, result.ReceiveVoid()) != vn7z::kS_OK) {
    result.Reset();
  }
  return result;
}

// UTF-16 <-> the library's wchar_t text. Invalid sequences give false; a wchar_t that is no
// Unicode scalar value reads as U+FFFD.
bool Utf16ToWide(const std::u16string& text, std::wstring* wide);
std::u16string WideToUtf16(const std::wstring& wide);
std::string WideToUtf8(const std::wstring& wide);

// Overwrites a string's characters before it is cleared (passwords).
template <class String>
void WipeString(String* text) {
  volatile typename String::value_type* p = text->data();
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

}  // namespace vndlp::sevenzip

#endif  // VNDLP_ENGINE_ARCHIVE_COMSUPPORT_H_
