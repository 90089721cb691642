/*
 * Derives the language id and the narrow code page from the locale variables, unless a configured
 * id or an explicitly set code page takes their place. The language is worked out on each call.
 * The code page is kept in one atomic after first use, so later changes to the environment do not
 * reach it.
 */
#include "platform/Locale.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/Config.h"

namespace cg::platform {
namespace {

struct LanguageEntry {
  const char* name;  // language_TERRITORY
  uint16_t id;
};

// Windows language ids of the locales an endpoint commonly runs in.
constexpr LanguageEntry kLanguages[] = {
    {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"zh_CN", 2052},
    {"zh_SG", 4100}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"ja_JP", 1041}, {"ko_KR", 1042},
    {"de_DE", 1031}, {"fr_FR", 1036}, {"es_ES", 3082}, {"it_IT", 1040}, {"pt_BR", 1046},
    {"pt_PT", 2070}, {"ru_RU", 1049}, {"nl_NL", 1043}, {"pl_PL", 1045}, {"tr_TR", 1055},
};

// The first variable that is set and not empty wins, so LC_ALL overrides LANG.
std::string LocaleFromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// Looks only at the part between '.' and '@': "zh_CN.GB18030" gives 936 and
// "de_DE.ISO-8859-1@euro" gives 1252. A name without a dot, even "en_US", gives UTF-8.
uint32_t CodePageFromLocaleName(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return CP_UTF8;  // "C", "POSIX": file names are UTF-8 here
  std::string codeset = Lower(name.substr(dot + 1));
  size_t at = codeset.find('@');
  if (at != std::string::npos) codeset.resize(at);
  if (codeset == "utf-8" || codeset == "utf8") return CP_UTF8;
  if (codeset == "gbk" || codeset == "gb2312" || codeset == "gb18030" || codeset == "euccn") {
    return CP_GBK;
  }
  return 1252;
}

std::atomic<uint32_t> g_processCodePage{0};  // 0: not yet read from the locale

}  // namespace

uint16_t LanguageIdFromLocaleName(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  for (const auto& entry : kLanguages) {
    if (base == entry.name) return entry.id;
  }
  // A language without a listed territory: take the first entry of that language.
  std::string_view lang = base.substr(0, base.find('_'));
  // Table order decides here: "de_AT" gets 1031 from de_DE, and "zh_MO" gets 2052 because zh_CN is
  // the first Chinese entry.
  if (!lang.empty() && lang != "C" && lang != "POSIX") {
    for (const auto& entry : kLanguages) {
      if (std::string_view(entry.name).substr(0, 2) == lang) return entry.id;
    }
  }
  return 1033;
}

uint16_t GetSystemDefaultLangID() {
  const auto& c = Config();
  if (c.languageId) return *c.languageId;
  return LanguageIdFromLocaleName(LocaleFromEnvironment());
}

uint32_t GetACP() {
  uint32_t cp = g_processCodePage.load(std::memory_order_acquire);
  if (cp != 0) return cp;
  uint32_t fromLocale = CodePageFromLocaleName(LocaleFromEnvironment());
  uint32_t expected = 0;
  // Stores the locale's value only if the code page is still 0. If SetProcessCodePage or another
  // thread got there first, its value stays and the load below returns it.
  g_processCodePage.compare_exchange_strong(expected, fromLocale, std::memory_order_acq_rel);
  return g_processCodePage.load(std::memory_order_acquire);
}

void SetProcessCodePage(uint32_t codePage) {
  g_processCodePage.store(codePage, std::memory_order_release);
}

uint32_t ResolveCodePage(uint32_t codePage) {
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) return GetACP();
  return codePage;
}

}  // namespace cg::platform
