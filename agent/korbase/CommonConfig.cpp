/*
 * Answers configuration values as text or integers and hands out the section and event source
 * objects. A section holds just its name and the shared store; it looks a key up and parses the
 * text at each call, so a missing or malformed number ends in the caller's default. The
 * configuration object keeps one event source on the same store, and the factory serves both of
 * its interfaces from the configuration object shared by the process.
 */
#include "CommonConfig.h"

#include <charconv>
#include <limits>

#include "Objects.h"
#include "ProcessObjects.h"
#include "Text.h"

namespace korbase {

std::optional<int64_t> ParseInt64(std::string_view text) {
  // std::from_chars takes a '-' but no '+', so the plus is removed by hand; without the second
  // test "+-1" would read as -1.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;  // "+-1"
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Stopping early is a failure too: "12a" parses 12 but leaves "a", so nothing is returned.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  std::optional<int64_t> value = ParseInt64(text);
  // Parsed wide and then narrowed, so 2147483648 is refused instead of wrapping to a negative
  // number.
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return int32_t(*value);
}

CConfigSection::CConfigSection(std::string name, std::shared_ptr<CConfigStore> store)
    : m_name(std::move(name)), m_store(std::move(store)) {}

std::optional<std::string> CConfigSection::Value(const char16_t* key) {
  if (key == nullptr) return std::nullopt;
  return m_store->Value(m_name, ToUtf8(key));
}

Base::KORRESULT CConfigSection::GetString(const char16_t* key, const char16_t* defaultValue,
                                          NSFRAMEWORK::SimpleString* out) {
  if (key == nullptr || out == nullptr) return Base::KOR_E_INVALIDARG;
  std::optional<std::string> value = Value(key);
  if (value) {
    out->Assign(ToUtf16(*value));
  } else {
    out->Assign(View(defaultValue));
  }
  return Base::KOR_OK;
}

int64_t CConfigSection::GetInt64(const char16_t* key, int64_t defaultValue) {
  std::optional<std::string> value = Value(key);
  if (!value) return defaultValue;
  return ParseInt64(*value).value_or(defaultValue);
}

int32_t CConfigSection::GetInt32(const char16_t* key, int32_t defaultValue) {
  std::optional<std::string> value = Value(key);
  if (!value) return defaultValue;
  return ParseInt32(*value).value_or(defaultValue);
}

// m_store is declared before m_source and so is initialised first; the copy is made before the
// parameter is moved from.
CCommonConfig::CCommonConfig(std::shared_ptr<CConfigStore> store)
    : m_store(store), m_source(new CConfigEventSource(std::move(store))) {}

Base::KORRESULT CCommonConfig::GetSection(const char16_t* name,
                                          NsCommonConfig::IConfigSection** out) {
  if (name == nullptr || out == nullptr) return Base::KOR_E_INVALIDARG;
  *out = new CConfigSection(ToUtf8(name), m_store);
  return Base::KOR_OK;
}

Base::KORRESULT CCommonConfig::GetEventSource(NsCommonConfig::IConfigEventSource** out) {
  if (out == nullptr) return Base::KOR_E_INVALIDARG;
  // The caller gets a reference of its own to release; m_source keeps the object's.
  m_source->AddRef();
  *out = m_source.get();
  return Base::KOR_OK;
}

Base::KORRESULT CreateCommonConfigObject(const Base::KORGUID* iid, void** out) {
  if (out == nullptr) return Base::KOR_E_INVALIDARG;
  *out = nullptr;
  if (iid == nullptr) return Base::KOR_E_NOINTERFACE;
  Base::SmartPtr<CCommonConfig> config = SharedCommonConfig();
  if (!config) return Base::KOR_E_FAIL;
  if (*iid == NsCommonConfig::IID_ICommonConfig) {
    return HandOutShared<NsCommonConfig::ICommonConfig>(config.get(), out);
  }
  if (*iid == NsCommonConfig::IID_IConfigEventSource) {
    return HandOutShared<NsCommonConfig::IConfigEventSource>(config->EventSource(), out);
  }
  return Base::KOR_E_NOINTERFACE;
}

}  // namespace korbase
