// The built-in data identifiers and their validators.
//
// Patterns only find candidates; they are deliberately loose where a check digit or a table decides
// (e.g. any 13-19 digit run for a card) and leave length limits to the validator where bounded
// repeats would make the start-of-match pattern too large (e-mail). Validators see exactly the
// matched bytes. Boundary checks
// ("touches") look one byte past each end: a card number with a digit glued on is part of a longer
// number and is not a card number.
#include "engine/match/DataIdentifiers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vndlp::match {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiAlnum(char c) { return IsDigit(c) || IsUpper(c) || (c >= 'a' && c <= 'z'); }

char Before(std::string_view text, size_t from) { return from > 0 ? text[from - 1] : '\0'; }
char After(std::string_view text, size_t to, size_t skip = 0) {
  return to + skip < text.size() ? text[to + skip] : '\0';
}

// ---- boundary checks -------------------------------------------------------------------------

bool TouchesDigit(std::string_view text, size_t from, size_t to) {
  return IsDigit(Before(text, from)) || IsDigit(After(text, to));
}

bool TouchesDigitOrX(std::string_view text, size_t from, size_t to) {
  auto isIdChar = [](char c) { return IsDigit(c) || c == 'X' || c == 'x'; };
  return isIdChar(Before(text, from)) || isIdChar(After(text, to));
}

bool TouchesAlnum(std::string_view text, size_t from, size_t to) {
  return IsAsciiAlnum(Before(text, from)) || IsAsciiAlnum(After(text, to));
}

// A separator followed by a digit continues a number ("123-45-6789-1", "10.0.0.1.5").
bool TouchesNumberWith(std::string_view text, size_t from, size_t to, char separator) {
  if (TouchesDigit(text, from, to)) return true;
  if (After(text, to) == separator && IsDigit(After(text, to, 1))) return true;
  return from >= 2 && text[from - 1] == separator && IsDigit(text[from - 2]);
}
bool TouchesSsn(std::string_view text, size_t from, size_t to) {
  return TouchesNumberWith(text, from, to, '-');
}
bool TouchesIpv4(std::string_view text, size_t from, size_t to) {
  return TouchesNumberWith(text, from, to, '.');
}

bool TouchesEmail(std::string_view text, size_t from, size_t to) {
  auto isLocalChar = [](char c) {
    return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  };
  char after = After(text, to);
  return isLocalChar(Before(text, from)) || IsAsciiAlnum(after) || after == '-' || after == '_';
}

// ---- validators ------------------------------------------------------------------------------

// Keeps the digits of a number written in groups. Between two groups stands one separator, the
// same one throughout (a space, dash, dot or slash), or a line break (with a space on either side),
// which may stand between any two groups: a grouped number wraps where a line ends. False for
// anything else.
bool StripSeparators(std::string_view candidate, std::string* digits) {
  digits->reserve(digits->size() + candidate.size());
  char separator = '\0';
  for (size_t i = 0; i < candidate.size();) {
    const char c = candidate[i];
    if (IsDigit(c)) {
      digits->push_back(c);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < candidate.size() && !IsDigit(candidate[end])) ++end;
    const std::string_view gap = candidate.substr(i, end - i);
    if (i == 0 || end == candidate.size()) return false;
    if (gap.find('\n') != std::string_view::npos) {
      const size_t at = gap.find('\n');
      const std::string_view before = gap.substr(0, at);
      const std::string_view after = gap.substr(at + 1);
      if (!(before.empty() || before == " " || before == "\r" || before == " \r") ||
          !(after.empty() || after == " ")) {
        return false;
      }
    } else if (gap.size() == 1 && (c == ' ' || c == '-' || c == '.' || c == '/')) {
      if (separator != '\0' && separator != c) return false;
      separator = c;
    } else {
      return false;
    }
    i = end;
  }
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDate(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= last;
}

int ParseDigits(std::string_view s) {
  int value = 0;
  for (char c : s) value = value * 10 + (c - '0');
  return value;
}

// First two digits of a mainland resident identity number: the province-level region.
bool IsChinaRegionCode(int code) {
  static constexpr std::array<int, 35> kRegions = {11, 12, 13, 14, 15, 21, 22, 23, 31, 32, 33, 34,
                                                   35, 36, 37, 41, 42, 43, 44, 45, 46, 50, 51, 52,
                                                   53, 54, 61, 62, 63, 64, 65, 71, 81, 82, 83};
  return std::find(kRegions.begin(), kRegions.end(), code) != kRegions.end();
}

struct _IbanCountry {
  char code[3];
  uint8_t length;
};

// IBAN lengths by country (the registry of ISO 13616 participants).
constexpr _IbanCountry kIbanCountries[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26},
    {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20},
    {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20},
    {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25},
    {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
    {"YE", 30},
};

int IbanLength(std::string_view country) {
  for (const auto& entry : kIbanCountries) {
    if (country == entry.code) return entry.length;
  }
  return 0;
}

bool IsValidDomainLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '-'; });
}

bool TouchesWord(std::string_view text, size_t from, size_t to) {
  auto isWordChar = [](char c) { return IsAsciiAlnum(c) || c == '_' || c == '-'; };
  return isWordChar(Before(text, from)) || isWordChar(After(text, to));
}

bool TouchesNothing(std::string_view, size_t, size_t) { return false; }

bool TouchesHexOrColon(std::string_view text, size_t from, size_t to) {
  auto isIpChar = [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
  };
  return isIpChar(Before(text, from)) || isIpChar(After(text, to));
}

bool TouchesPhone(std::string_view text, size_t from, size_t to) {
  return IsDigit(Before(text, from)) || Before(text, from) == '+' || IsDigit(After(text, to));
}

bool IsVisa(std::string_view c) { return IsValidCardOfBrand(c, "visa"); }
bool IsMastercard(std::string_view c) { return IsValidCardOfBrand(c, "mastercard"); }
bool IsAmex(std::string_view c) { return IsValidCardOfBrand(c, "amex"); }
bool IsDiscover(std::string_view c) { return IsValidCardOfBrand(c, "discover"); }
bool IsJcb(std::string_view c) { return IsValidCardOfBrand(c, "jcb"); }
bool IsUnionPay(std::string_view c) { return IsValidCardOfBrand(c, "unionpay"); }
bool IsDiners(std::string_view c) { return IsValidCardOfBrand(c, "diners"); }

// Mainland bank card numbers: 16 to 19 digits on the UnionPay network (62), Luhn-checked.
bool IsChinaBankCard(std::string_view candidate) {
  std::string digits;
  if (!StripSeparators(candidate, &digits)) return false;
  return digits.size() >= 16 && digits.size() <= 19 && digits.compare(0, 2, "62") == 0 &&
         IsLuhnValid(digits);
}

// A landline as people write it: "010-62345678", "010-6234-5678", "(010) 62345678" or, from
// abroad, "+86 10 6234 5678". The area code is the trunk prefix 0 and 2 or 3 digits (not 0 after
// the prefix); the local number 7 or 8 digits, not starting 0 or 1, in one piece or split once
// with the separator the area code was set off with.
bool IsChinaLandline(std::string_view candidate) {
  std::string area;
  std::string_view rest;
  char separator = '-';
  if (candidate.starts_with("+86")) {
    candidate.remove_prefix(3);
    if (!candidate.empty() && (candidate[0] == ' ' || candidate[0] == '-')) {
      separator = candidate[0];
      candidate.remove_prefix(1);
    }
    const size_t end = candidate.find_first_not_of("0123456789");
    if (end == std::string_view::npos) return false;
    area = "0" + std::string(candidate.substr(0, end));
    if (candidate[end] != separator) return false;
    rest = candidate.substr(end + 1);
  } else if (candidate.starts_with("(")) {
    const size_t close = candidate.find(')');
    if (close == std::string_view::npos) return false;
    area = std::string(candidate.substr(1, close - 1));
    rest = candidate.substr(close + 1);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  } else {
    const size_t dash = candidate.find('-');
    if (dash == std::string_view::npos) return false;
    area = std::string(candidate.substr(0, dash));
    rest = candidate.substr(dash + 1);
  }
  if (area.size() < 3 || area.size() > 4 || area[0] != '0' || area[1] == '0') return false;
  std::string number;
  size_t splits = 0;
  for (char c : rest) {
    if (IsDigit(c)) {
      number.push_back(c);
    } else if (c == separator && !number.empty() && ++splits == 1) {
      continue;
    } else {
      return false;
    }
  }
  if (splits == 1 && rest.back() == separator) return false;
  return (number.size() == 7 || number.size() == 8) && number[0] >= '2';
}

// A landline next to a digit, or separated by one dash, dot, space or slash from a digit group, is
// part of a longer number (a card written in groups, an order number).
bool TouchesDigitGroup(std::string_view text, size_t from, size_t to) {
  if (TouchesDigit(text, from, to)) return true;
  auto isSeparator = [](char c) { return c == '-' || c == '.' || c == ' ' || c == '/'; };
  if (from >= 2 && isSeparator(text[from - 1]) && IsDigit(text[from - 2]) && text[from] != '+' &&
      text[from] != '(') {
    return true;
  }
  return to + 1 < text.size() && isSeparator(text[to]) && IsDigit(text[to + 1]);
}

bool IsAlnumKey(std::string_view) { return true; }  // the shape is the check

bool IsPrivateKeyHeader(std::string_view) { return true; }

constexpr const char* kCardWords[] = {
    "card",     "credit", "debit",    "visa",   "mastercard", "amex", "american express",
    "discover", "jcb",    "unionpay", "expiry", "exp",        "cvv",  "cvc",
    "卡号",     "信用卡", "银行卡",   "借记卡", "有效期",     "银联", nullptr};
constexpr const char* kBankWords[] = {"bank", "account", "card",   "卡号",   "银行",
                                      "账号", "账户",    "银行卡", "借记卡", nullptr};
constexpr const char* kIdWords[] = {"身份证",   "公民身份号码", "证件号", "id card",
                                    "identity", "id no",        nullptr};
constexpr const char* kPhoneWords[] = {"phone", "mobile", "tel",      "cell", "fax",  "contact",
                                       "手机",  "电话",   "联系方式", "传真", nullptr};
constexpr const char* kMailWords[] = {"email", "e-mail", "mail", "contact",
                                      "邮箱",  "邮件",   nullptr};
constexpr const char* kIbanWords[] = {"iban", "account", "bank", "konto", "账户", "银行", nullptr};
constexpr const char* kSwiftWords[] = {"swift", "bic", "bank", "wire", "银行", "汇款", nullptr};
constexpr const char* kSsnWords[] = {"ssn", "social security", "soc sec", nullptr};
constexpr const char* kNinoWords[] = {"national insurance", "nino", "ni number", "ni no", nullptr};
constexpr const char* kPassportWords[] = {"passport", "护照", "travel document", nullptr};
constexpr const char* kIpWords[] = {"ip",      "address", "server", "host",
                                    "gateway", "地址",    "服务器", nullptr};
constexpr const char* kKeyWords[] = {"key",        "token", "secret", "api",
                                     "credential", "密钥",  nullptr};
constexpr const char* kNoWords[] = {nullptr};

// Between the digit groups of a number as people write it: a space, dash, dot or slash, or a line
// break (the validators check that one kind of separator is used throughout).
#define CG_GROUP_SEPARATOR R"((?: ?\r?\n ?|[ ./-]))"
// Cards: 13 to 19 digits in a row, or in the groupings issuers print: 4-4-4-4 and its shorter and
// longer forms (4-4-4-4-3 for 19 digits), 4-6-5 (Amex) and 4-6-4 (Diners).
constexpr const char* kCardPattern =
    R"(\d{13,19}|\d{4})" CG_GROUP_SEPARATOR R"(\d{4})" CG_GROUP_SEPARATOR
    R"(\d{4})" CG_GROUP_SEPARATOR R"((?:\d{1,7}|\d{4})" CG_GROUP_SEPARATOR
    R"(\d{1,3})|\d{4})" CG_GROUP_SEPARATOR R"(\d{6})" CG_GROUP_SEPARATOR R"(\d{4,5})";
constexpr const char* kCardTriggerA = R"(\d{11})";
constexpr const char* kCardTriggerB = R"(\d{4})" CG_GROUP_SEPARATOR R"(\d{4})";
// Resident identity numbers: 18 characters in a row, or as region, birth date and sequence
// (6-8-4).
constexpr const char* kResidentIdPattern =
    R"([1-9]\d{5}(?:18|19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[0-9Xx]|)"
    R"([1-9]\d{5})" CG_GROUP_SEPARATOR
    R"((?:18|19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01]))" CG_GROUP_SEPARATOR
    R"(\d{3}[0-9Xx])";
constexpr const char* kResidentIdTrigger = R"(\d{6})" CG_GROUP_SEPARATOR R"(\d{8})";
constexpr const char* kMobilePattern = R"((?:\+86[ -]?)?1[3-9]\d(?:\d{8}|)" CG_GROUP_SEPARATOR
                                       R"(\d{4})" CG_GROUP_SEPARATOR R"(\d{4}))";
#undef CG_GROUP_SEPARATOR
// One trigger for every credential: their fixed prefixes.
constexpr const char* kKeyTrigger =
    R"((?:AKIA|ASIA|ghp_|gho_|ghu_|ghs_|ghr_|xoxb-|xoxa-|xoxp-|xoxr-|xoxs-|AIza|sk_live_|rk_live_|-----BEGIN ))";
// Seven digits in a row lie in every passport number, landline number and passport line.
constexpr const char* kSevenDigits = R"(\d{7})";
// An 8-digit landline number split in two ("6234-5678") is found by the cards' 4-4 trigger, which
// the scan looks for anyway. A 7-digit one split 3-4 is looked for only after the punctuation that
// sets a landline's area code off ("0755-234-5678", "(0755) 234-5678", "+86 755 234 5678"): a
// trigger on any 3-4 digit groups would start a search at every short number in prose.
constexpr const char* kLandlineThreeFour =
    R"((?:-|\) ?)\d{3}-\d{4}|\+86[ -]?\d{2,3}[ -]\d{3}[ -]\d{4})";

// The table. Patterns are compiled case-sensitive, in byte mode. Grouped IBANs are triggered by
// two all-digit groups of four in a row, which every registered national format has. The card
// brands share the card pattern and its triggers, so they cost the full-text scan nothing more.
constexpr _DataIdentifierDef kTable[] = {
    {"credit_card",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsValidPaymentCard,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"cn_resident_id",
     kResidentIdPattern,
     {R"(\d{11})", kResidentIdTrigger},
     0,
     IsValidChinaResidentId,
     TouchesDigitOrX,
     kConfidenceHigh,
     kIdWords},
    {"cn_mobile_phone",
     kMobilePattern,
     {R"(\d{11})", kCardTriggerB},
     0,
     IsValidChinaMobile,
     TouchesDigit,
     kConfidenceMedium,
     kPhoneWords},
    {"email",
     R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})",
     {R"([A-Za-z0-9._%+\-]@[A-Za-z0-9])", nullptr},
     254,
     IsValidEmailAddress,
     TouchesEmail,
     kConfidenceMedium,
     kMailWords},
    {"iban",
     R"([A-Z]{2}\d{2}(?:[A-Z0-9]{11,30}|(?: [A-Z0-9]{4}){2,7}(?: [A-Z0-9]{1,4})?))",
     {R"(\d\d[A-Z0-9]{11})", R"(\d{4} \d{4})"},
     0,
     IsValidIban,
     TouchesAlnum,
     kConfidenceHigh,
     kIbanWords},
    {"us_ssn",
     R"(\d{3}-\d{2}-\d{4})",
     {nullptr, nullptr},
     0,
     IsValidUsSsn,
     TouchesSsn,
     kConfidenceMedium,
     kSsnWords},
    {"ipv4",
     R"((?:\d{1,3}\.){3}\d{1,3})",
     {nullptr, nullptr},
     0,
     IsValidIpv4,
     TouchesIpv4,
     kConfidenceMedium,
     kIpWords},
    // Payment cards by brand (issuer ranges), Luhn-checked.
    {"card_visa",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsVisa,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"card_mastercard",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsMastercard,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"card_amex",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsAmex,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"card_discover",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsDiscover,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"card_jcb",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsJcb,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"card_unionpay",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsUnionPay,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"card_diners",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsDiners,
     TouchesDigit,
     kConfidenceMedium,
     kCardWords},
    {"cn_bank_card",
     kCardPattern,
     {kCardTriggerA, kCardTriggerB},
     0,
     IsChinaBankCard,
     TouchesDigit,
     kConfidenceLow,
     kBankWords},
    {"cn_landline",
     R"((?:0\d{2,3}-|\(0\d{2,3}\) ?)\d{3,4}-?\d{4}|)"
     R"(\+86[ -]?(?:10|2\d|[3-9]\d{2})[ -]\d{3,4}[ -]?\d{4})",
     {kSevenDigits, kCardTriggerB, kLandlineThreeFour},
     0,
     IsChinaLandline,
     TouchesDigitGroup,
     kConfidenceLow,
     kPhoneWords},
    {"intl_phone",
     R"(\+[1-9]\d{0,2}(?:[ -]?\(?\d{1,4}\)?){1,2}(?:[ -]?\d{2,4}){2,4})",
     {nullptr, nullptr},
     0,
     IsValidInternationalPhone,
     TouchesPhone,
     kConfidenceLow,
     kPhoneWords},
    {"cn_passport",
     R"([EGDSPH]\d{8}|E[A-HJ-NP-Z]\d{7})",
     {kSevenDigits, nullptr},
     0,
     IsValidChinaPassport,
     TouchesAlnum,
     kConfidenceLow,
     kPassportWords},
    {"passport_mrz",
     R"([A-Z0-9<]{9}\d[A-Z<]{3}\d{6}\d[MFX<]\d{6}\d[A-Z0-9<]{14}[0-9<]\d)",
     {kSevenDigits, nullptr},
     0,
     IsValidPassportMrz,
     TouchesAlnum,
     kConfidenceHigh,
     kPassportWords},
    // Eight capitals are ordinary words too (and a pattern of letters alone would slow the whole
    // scan down), so a SWIFT code is found after its keyword: the match covers both.
    {"swift_bic",
     R"((?:SWIFT|swift|Swift|BIC|bic)[^A-Za-z0-9\n]{1,24}[A-Z]{6}[A-Z0-9]{2}(?:[A-Z0-9]{3})?)",
     {nullptr, nullptr},
     0,
     IsValidSwiftBic,
     TouchesAlnum,
     kConfidenceMedium,
     kSwiftWords},
    {"uk_nino",
     R"([A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?\d{2} ?\d{2} ?\d{2} ?[A-D])",
     {R"(\d\d ?\d\d ?\d\d ?[A-D])", nullptr},
     0,
     IsValidUkNino,
     TouchesAlnum,
     kConfidenceMedium,
     kNinoWords},
    {"ipv6",
     R"((?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4})",
     {R"([0-9A-Fa-f]:[0-9A-Fa-f:])", nullptr},
     39,
     IsValidIpv6,
     TouchesHexOrColon,
     kConfidenceMedium,
     kIpWords},
    // Credentials: the shape is the check.
    {"aws_access_key",
     R"((?:AKIA|ASIA)[0-9A-Z]{16})",
     {kKeyTrigger, nullptr},
     0,
     IsAlnumKey,
     TouchesAlnum,
     kConfidenceHigh,
     kKeyWords},
    {"github_token",
     R"(gh[pousr]_[A-Za-z0-9]{36})",
     {kKeyTrigger, nullptr},
     0,
     IsAlnumKey,
     TouchesAlnum,
     kConfidenceHigh,
     kKeyWords},
    {"slack_token",
     R"(xox[baprs]-\d{6,14}-[0-9A-Za-z\-]{6,64})",
     {kKeyTrigger, nullptr},
     0,
     IsAlnumKey,
     TouchesWord,
     kConfidenceHigh,
     kKeyWords},
    {"google_api_key",
     R"(AIza[0-9A-Za-z_\-]{35})",
     {kKeyTrigger, nullptr},
     0,
     IsAlnumKey,
     TouchesWord,
     kConfidenceHigh,
     kKeyWords},
    {"stripe_key",
     R"((?:sk|rk)_live_[0-9A-Za-z]{24,64})",
     {kKeyTrigger, nullptr},
     0,
     IsAlnumKey,
     TouchesAlnum,
     kConfidenceHigh,
     kKeyWords},
    {"private_key",
     R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED |PGP )?PRIVATE KEY(?: BLOCK)?-----)",
     {kKeyTrigger, nullptr},
     0,
     IsPrivateKeyHeader,
     TouchesNothing,
     kConfidenceHigh,
     kNoWords},
};

// ASCII letters to lower case, every other byte as it is: one load per byte where the C library's
// tolower is a call (and follows the locale).
constexpr std::array<unsigned char, 256> kAsciiFold = [] {
  std::array<unsigned char, 256> fold{};
  for (size_t c = 0; c < fold.size(); ++c) {
    fold[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return fold;
}();

unsigned char FoldAscii(char c) { return kAsciiFold[static_cast<unsigned char>(c)]; }

bool EqualsAsciiNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Whether `word` (of `n` bytes) stands in `window` whose ASCII letters are in lower case already
// (FoldAscii).
bool ContainsWord(std::string_view window, const char* word, size_t n) {
  if (n == 0 || n > window.size()) return false;
  const auto first = static_cast<char>(FoldAscii(word[0]));
  // ASCII keywords must stand as words ("exp" is not found in "expert").
  const bool ascii = static_cast<unsigned char>(word[0]) < 0x80;
  for (size_t i = window.find(first); i != std::string_view::npos && i + n <= window.size();
       i = window.find(first, i + 1)) {
    if (!EqualsAsciiNoCase(window.data() + i + 1, word + 1, n - 1)) continue;
    if (ascii && ((i > 0 && IsAsciiAlnum(window[i - 1])) ||
                  (i + n < window.size() && IsAsciiAlnum(window[i + n])))) {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

std::span<const _DataIdentifierDef> DataIdentifierTable() { return kTable; }

const _DataIdentifierDef* FindDataIdentifier(std::string_view name) {
  for (const auto& def : kTable) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

bool IsLuhnValid(std::string_view digits) {
  if (digits.empty()) return false;
  int sum = 0;
  bool twice = false;
  for (size_t i = digits.size(); i-- > 0;) {
    if (!IsDigit(digits[i])) return false;
    int d = digits[i] - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

namespace {

// Whether a card number's digits (13 to 19 of them) lie in `brand`'s issuer range and have a length
// it uses.
bool InIssuerRange(std::string_view digits, std::string_view brand) {
  auto prefix = [&](size_t n) { return ParseDigits(digits.substr(0, n)); };
  const size_t length = digits.size();
  if (brand == "visa") return digits[0] == '4' && (length == 13 || length == 16 || length == 19);
  if (brand == "mastercard") {
    return length == 16 &&
           ((prefix(2) >= 51 && prefix(2) <= 55) || (prefix(4) >= 2221 && prefix(4) <= 2720));
  }
  if (brand == "amex") return length == 15 && (prefix(2) == 34 || prefix(2) == 37);
  if (brand == "discover") {
    return length >= 16 &&
           (prefix(4) == 6011 || (prefix(3) >= 644 && prefix(3) <= 649) || prefix(2) == 65);
  }
  if (brand == "jcb") return length >= 16 && prefix(4) >= 3528 && prefix(4) <= 3589;
  if (brand == "unionpay") return length >= 16 && prefix(2) == 62;
  if (brand == "diners") {
    return length >= 14 &&
           (prefix(2) == 36 || (prefix(3) >= 300 && prefix(3) <= 305) || prefix(2) == 38);
  }
  return false;
}

}  // namespace

// The card brands and the issuer ranges and lengths each uses.
constexpr const char* kBrands[] = {"visa", "mastercard", "amex",  "discover",
                                   "jcb",  "unionpay",   "diners"};

bool IsValidPaymentCard(std::string_view candidate) {
  std::string digits;
  if (!StripSeparators(candidate, &digits)) return false;
  if (digits.size() < 13 || digits.size() > 19 || !IsLuhnValid(digits)) return false;
  // A number in no issuer's range or of a length its issuer does not use is no card (an order
  // number "2026..."), nor is an 18-digit run that is a valid resident identity number (about one
  // in ten of those passes Luhn, and regions 62 and 65 fall in card ranges).
  if (digits.size() == 18 && IsValidChinaResidentId(digits)) return false;
  return std::any_of(std::begin(kBrands), std::end(kBrands),
                     [&](const char* brand) { return InIssuerRange(digits, brand); });
}

bool IsValidChinaResidentId(std::string_view candidate) {
  std::string compact;
  if (candidate.size() != 18) {
    // Written in groups: the separators go, a final X stays.
    const bool x = !candidate.empty() && (candidate.back() == 'X' || candidate.back() == 'x');
    if (!StripSeparators(x ? candidate.substr(0, candidate.size() - 1) : candidate, &compact))
      return false;
    if (x) compact.push_back('X');
    candidate = compact;
  }
  const std::string_view id = candidate;
  if (id.size() != 18) return false;
  for (size_t i = 0; i < 17; ++i) {
    if (!IsDigit(id[i])) return false;
  }
  if (!IsChinaRegionCode(ParseDigits(id.substr(0, 2)))) return false;
  int year = ParseDigits(id.substr(6, 4));
  if (year < 1800 || year > 2099) return false;
  if (!IsValidDate(year, ParseDigits(id.substr(10, 2)), ParseDigits(id.substr(12, 2)))) {
    return false;
  }
  // ISO 7064 MOD 11-2: weights 2^(17-i) mod 11, check value (12 - sum mod 11) mod 11, 10 as 'X'.
  static constexpr std::array<int, 17> kWeights = {7, 9, 10, 5,  8, 4, 2, 1, 6,
                                                   3, 7, 9,  10, 5, 8, 4, 2};
  static constexpr char kCheck[] = "10X98765432";
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) sum += (id[i] - '0') * kWeights[i];
  char expected = kCheck[sum % 11];
  char actual = id[17] == 'x' ? 'X' : id[17];
  return actual == expected;
}

bool IsValidChinaMobile(std::string_view candidate) {
  if (candidate.starts_with("+86")) {
    candidate.remove_prefix(3);
    if (!candidate.empty() && (candidate[0] == ' ' || candidate[0] == '-'))
      candidate.remove_prefix(1);
  }
  std::string digits;
  if (!StripSeparators(candidate, &digits)) return false;
  return digits.size() == 11 && digits[0] == '1' && digits[1] >= '3' && digits[1] <= '9';
}

bool IsValidEmailAddress(std::string_view candidate) {
  size_t at = candidate.find('@');
  if (at == std::string_view::npos || candidate.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view local = candidate.substr(0, at);
  std::string_view domain = candidate.substr(at + 1);
  if (local.empty() || local.size() > 64 || domain.size() > 253) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return false;
  }
  size_t lastDot = domain.rfind('.');
  if (lastDot == std::string_view::npos) return false;
  std::string_view tld = domain.substr(lastDot + 1);
  if (tld.size() < 2 || !std::all_of(tld.begin(), tld.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      })) {
    return false;
  }
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (!IsValidDomainLabel(domain.substr(start, dot - start))) return false;
    start = dot + 1;
  }
  return true;
}

bool IsValidIban(std::string_view candidate) {
  std::string iban;
  for (char c : candidate) {
    if (c == ' ') continue;
    if (!IsDigit(c) && !IsUpper(c)) return false;
    iban.push_back(c);
  }
  if (iban.size() < 15 || !IsUpper(iban[0]) || !IsUpper(iban[1]) || !IsDigit(iban[2]) ||
      !IsDigit(iban[3])) {
    return false;
  }
  if (static_cast<size_t>(IbanLength(std::string_view(iban).substr(0, 2))) != iban.size()) {
    return false;
  }
  // Move the first four characters to the end, letters as 10..35, and take the number mod 97.
  std::string rotated = iban.substr(4) + iban.substr(0, 4);
  int remainder = 0;
  for (char c : rotated) {
    int value = IsDigit(c) ? c - '0' : c - 'A' + 10;
    remainder = (value >= 10 ? remainder * 100 : remainder * 10) + value;
    remainder %= 97;
  }
  return remainder == 1;
}

bool IsValidUsSsn(std::string_view ssn) {
  if (ssn.size() != 11 || ssn[3] != '-' || ssn[6] != '-') return false;
  int area = ParseDigits(ssn.substr(0, 3));
  int group = ParseDigits(ssn.substr(4, 2));
  int serial = ParseDigits(ssn.substr(7, 4));
  // Areas 000, 666 and 900-999 are never issued; neither are group 00 or serial 0000.
  return area != 0 && area != 666 && area < 900 && group != 0 && serial != 0;
}

bool IsValidIpv4(std::string_view candidate) {
  int octets = 0;
  size_t start = 0;
  while (start <= candidate.size()) {
    size_t dot = candidate.find('.', start);
    if (dot == std::string_view::npos) dot = candidate.size();
    std::string_view octet = candidate.substr(start, dot - start);
    if (octet.empty() || octet.size() > 3) return false;
    if (octet.size() > 1 && octet[0] == '0') return false;  // "010" reads as octal elsewhere
    if (!std::all_of(octet.begin(), octet.end(), IsDigit) || ParseDigits(octet) > 255) return false;
    ++octets;
    start = dot + 1;
  }
  return octets == 4;
}

namespace {

// FoldAscii over `from` into `to`, eight bytes at a time: a byte gets 0x20 added when its low seven
// bits lie in 'A'..'Z' and its high bit is clear.
void FoldAsciiInto(std::string_view from, char* to) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= from.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, from.data() + i, 8);
    const uint64_t low = word & ~kHigh;
    const uint64_t atLeastA = low + (0x80 - 'A') * kOnes;     // high bit: low >= 'A'
    const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;    // high bit: low > 'Z'
    const uint64_t upper = (atLeastA ^ pastZ) & ~word & kHigh;  // 'A'..'Z' exactly
    word |= upper >> 2;
    std::memcpy(to + i, &word, 8);
  }
  for (; i < from.size(); ++i) to[i] = static_cast<char>(FoldAscii(from[i]));
}

// The byte lengths of a table entry's supporting keywords, measured once (null for a definition
// from elsewhere).
const std::vector<size_t>* KeywordLengths(const _DataIdentifierDef& def) {
  static const std::vector<std::vector<size_t>> table = [] {
    std::vector<std::vector<size_t>> all(std::size(kTable));
    for (size_t i = 0; i < all.size(); ++i) {
      for (const char* const* word = kTable[i].keywords; word != nullptr && *word != nullptr; ++word)
        all[i].push_back(std::strlen(*word));
    }
    return all;
  }();
  for (size_t i = 0; i < std::size(kTable); ++i) {
    if (&kTable[i] == &def) return &table[i];
  }
  return nullptr;
}

}  // namespace

const char* SupportingKeyword(const _DataIdentifierDef& def, std::string_view text, size_t from,
                              size_t to, uint32_t proximity) {
  if (def.keywords == nullptr || from > to || to > text.size()) return nullptr;
  const size_t start = from > proximity ? from - proximity : 0;
  const size_t end = std::min(text.size(), to + proximity);
  // The neighbourhood is folded once, not once per keyword and position.
  const std::string_view around = text.substr(start, end - start);
  std::array<char, 1024> room;
  std::string spill;
  char* folded = room.data();
  if (around.size() > room.size()) {
    spill.resize(around.size());
    folded = spill.data();
  }
  FoldAsciiInto(around, folded);
  const std::string_view before(folded, from - start);
  const std::string_view after(folded + (to - start), end - to);
  const std::vector<size_t>* lengths = KeywordLengths(def);
  for (size_t k = 0; def.keywords[k] != nullptr; ++k) {
    const char* word = def.keywords[k];
    const size_t n = lengths != nullptr ? (*lengths)[k] : std::strlen(word);
    if (ContainsWord(before, word, n) || ContainsWord(after, word, n)) return word;
  }
  return nullptr;
}

uint8_t CandidateConfidence(const _DataIdentifierDef& def, std::string_view text, size_t from,
                            size_t to, uint32_t proximity) {
  uint8_t level = def.confidence;
  if (level >= kConfidenceHigh || def.keywords == nullptr) return level;
  return SupportingKeyword(def, text, from, to, proximity) != nullptr
             ? static_cast<uint8_t>(level + 1)
             : level;
}

bool ParseConfidence(std::string_view text, uint8_t* level) {
  if (text == "low") *level = kConfidenceLow;
  else if (text == "medium") *level = kConfidenceMedium;
  else if (text == "high") *level = kConfidenceHigh;
  else return false;
  return true;
}

bool IsValidIpv6(std::string_view candidate) {
  if (candidate.size() < 3 || candidate.size() > 39) return false;
  if (std::count(candidate.begin(), candidate.end(), ':') < 2) return false;
  if (!std::any_of(candidate.begin(), candidate.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  // Times and ratios ("10:30:00") are not addresses: an address has 8 groups or a "::".
  const std::string text(candidate);
  unsigned char bytes[16];
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

bool IsValidCardOfBrand(std::string_view candidate, std::string_view brand) {
  std::string digits;
  if (!StripSeparators(candidate, &digits) || digits.size() < 13 || digits.size() > 19 ||
      !IsLuhnValid(digits)) {
    return false;
  }
  return InIssuerRange(digits, brand);
}

bool IsValidChinaPassport(std::string_view candidate) {
  if (candidate.size() != 9) return false;
  // E (electronic ordinary), G (ordinary), D (diplomatic), S (service), P (public affairs), H (Hong
  // Kong/Macao travel): a letter and 8 digits, or E, a letter (not I or O) and 7 digits.
  if (IsDigit(candidate[1])) {
    return std::string_view("EGDSPH").find(candidate[0]) != std::string_view::npos &&
           std::all_of(candidate.begin() + 1, candidate.end(), IsDigit);
  }
  return candidate[0] == 'E' && IsUpper(candidate[1]) && candidate[1] != 'I' &&
         candidate[1] != 'O' && std::all_of(candidate.begin() + 2, candidate.end(), IsDigit);
}

// ICAO 9303 check digit over a field: weights 7, 3, 1; digits as themselves, A-Z as 10-35, '<' 0.
int MrzCheck(std::string_view field) {
  static constexpr int kWeights[] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    const int value = IsDigit(c) ? c - '0' : IsUpper(c) ? c - 'A' + 10 : 0;
    sum += value * kWeights[i % 3];
  }
  return sum % 10;
}

bool IsValidPassportMrz(std::string_view line) {
  if (line.size() != 44) return false;
  auto digit = [&](size_t at) {
    return IsDigit(line[at]) ? line[at] - '0' : (line[at] == '<' ? 0 : -1);
  };
  if (MrzCheck(line.substr(0, 9)) != digit(9)) return false;    // document number
  if (MrzCheck(line.substr(13, 6)) != digit(19)) return false;  // date of birth
  if (MrzCheck(line.substr(21, 6)) != digit(27)) return false;  // date of expiry
  const int birthMonth = ParseDigits(line.substr(15, 2));
  const int expiryMonth = ParseDigits(line.substr(23, 2));
  if (birthMonth < 1 || birthMonth > 12 || expiryMonth < 1 || expiryMonth > 12) return false;
  const std::string composite = std::string(line.substr(0, 10)) + std::string(line.substr(13, 7)) +
                                std::string(line.substr(21, 22));
  return MrzCheck(composite) == digit(43);
}

bool IsValidSwiftBic(std::string_view candidate) {
  // The candidate may start with its keyword: the code is the last run of letters and digits.
  size_t start = candidate.size();
  while (start > 0 && IsAsciiAlnum(candidate[start - 1])) --start;
  const std::string_view code = candidate.substr(start);
  if (code.size() != 8 && code.size() != 11) return false;
  if (!std::all_of(code.begin(), code.begin() + 6, IsUpper)) return false;
  // The country (letters 5 and 6) must take part in the IBAN registry or be a large banking
  // country outside it.
  static constexpr const char* kMore[] = {"US", "CN", "JP", "IN", "CA", "AU", "SG", "HK",
                                          "KR", "MX", "ZA", "NZ", "TW", "TH", "MY", "ID",
                                          "PH", "VN", "AR", "CL", "CO", "PE", "NG", "KE"};
  const std::string_view country = code.substr(4, 2);
  const bool known =
      IbanLength(country) != 0 ||
      std::any_of(std::begin(kMore), std::end(kMore), [&](const char* c) { return country == c; });
  if (!known) return false;
  // Location code "00" is not issued. Eight capitals are also ordinary words, which is why the
  // base confidence is low and a keyword ("SWIFT", "BIC") is wanted.
  return code.substr(6, 2) != "00";
}

bool IsValidUkNino(std::string_view candidate) {
  std::string compact;
  for (char c : candidate) {
    if (c != ' ') compact.push_back(c);
  }
  if (compact.size() != 9) return false;
  static constexpr const char* kRefused[] = {"BG", "GB", "NK", "KN", "TN", "NT", "ZZ"};
  const std::string_view prefix = std::string_view(compact).substr(0, 2);
  return std::none_of(std::begin(kRefused), std::end(kRefused),
                      [&](const char* p) { return prefix == p; });
}

bool IsValidInternationalPhone(std::string_view candidate) {
  size_t digits = 0;
  for (char c : candidate) {
    if (IsDigit(c)) {
      ++digits;
    } else if (c != '+' && c != ' ' && c != '-' && c != '(' && c != ')') {
      return false;
    }
  }
  // E.164: at most 15 digits with the country code, and in practice at least 8.
  return candidate.size() > 1 && candidate[0] == '+' && digits >= 8 && digits <= 15;
}

}  // namespace vndlp::match
