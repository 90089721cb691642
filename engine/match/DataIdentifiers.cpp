// The built-in data identifiers and their validators.
//
// Patterns only find candidates; they are deliberately loose where a check digit or a table decides
// (e.g. any 13-19 digit run for a card) and leave length limits to the validator where bounded
// repeats would make the start-of-match pattern too large (e-mail). Validators see exactly the matched bytes. Boundary checks
// ("touches") look one byte past each end: a card number with a digit glued on is part of a longer
// number and is not a card number.
#include "engine/match/DataIdentifiers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace vndlp::match {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiAlnum(char c) {
  return IsDigit(c) || IsUpper(c) || (c >= 'a' && c <= 'z');
}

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

// Keeps the digits; false when anything other than digits, spaces and dashes occurs or when the
// separators are mixed.
bool StripSeparators(std::string_view candidate, std::string* digits) {
  char separator = '\0';
  for (char c : candidate) {
    if (IsDigit(c)) {
      digits->push_back(c);
    } else if (c == ' ' || c == '-') {
      if (separator != '\0' && separator != c) return false;
      separator = c;
    } else {
      return false;
    }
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
  static constexpr std::array<int, 35> kRegions = {
      11, 12, 13, 14, 15, 21, 22, 23, 31, 32, 33, 34, 35, 36, 37, 41, 42, 43,
      44, 45, 46, 50, 51, 52, 53, 54, 61, 62, 63, 64, 65, 71, 81, 82, 83};
  return std::find(kRegions.begin(), kRegions.end(), code) != kRegions.end();
}

struct _IbanCountry {
  char code[3];
  uint8_t length;
};

// IBAN lengths by country (the registry of ISO 13616 participants).
constexpr _IbanCountry kIbanCountries[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16},
    {"BG", 22}, {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22},
    {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20},
    {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22},
    {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HN", 28}, {"HR", 21},
    {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30},
    {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20},
    {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20},
    {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23},
    {"PK", 24}, {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22},
    {"RU", 33}, {"SA", 24}, {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24},
    {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26},
    {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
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

// The table. Patterns are compiled case-sensitive, in byte mode. Grouped IBANs are triggered by
// two all-digit groups of four in a row, which every registered national format has.
constexpr _DataIdentifierDef kTable[] = {
    {"credit_card",
     R"(\d{13,19}|\d{4}[ -]\d{4}[ -]\d{4}[ -]\d{1,7}|\d{4}[ -]\d{6}[ -]\d{4,5})",
     {R"(\d{11})", R"(\d{4}[ -]\d{4})"}, 0, IsValidPaymentCard, TouchesDigit},
    {"cn_resident_id",
     R"([1-9]\d{5}(?:18|19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[0-9Xx])",
     {R"(\d{11})", nullptr}, 0, IsValidChinaResidentId, TouchesDigitOrX},
    {"cn_mobile_phone", R"((?:\+86[ -]?)?1[3-9]\d(?:\d{8}|[ -]\d{4}[ -]\d{4}))",
     {R"(\d{11})", R"(\d{4}[ -]\d{4})"}, 0, IsValidChinaMobile, TouchesDigit},
    {"email", R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})",
     {R"([A-Za-z0-9._%+\-]@[A-Za-z0-9])", nullptr}, 254, IsValidEmailAddress, TouchesEmail},
    {"iban",
     R"([A-Z]{2}\d{2}(?:[A-Z0-9]{11,30}|(?: [A-Z0-9]{4}){2,7}(?: [A-Z0-9]{1,4})?))",
     {R"(\d\d[A-Z0-9]{11})", R"(\d{4} \d{4})"}, 0, IsValidIban, TouchesAlnum},
    {"us_ssn", R"(\d{3}-\d{2}-\d{4})", {nullptr, nullptr}, 0, IsValidUsSsn, TouchesSsn},
    {"ipv4", R"((?:\d{1,3}\.){3}\d{1,3})", {nullptr, nullptr}, 0, IsValidIpv4, TouchesIpv4},
};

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

bool IsValidPaymentCard(std::string_view candidate) {
  std::string digits;
  if (!StripSeparators(candidate, &digits)) return false;
  if (digits.size() < 13 || digits.size() > 19) return false;
  // Issuer ranges in use start with 2 (Mastercard 2-series), 3 (Amex, JCB, Diners), 4 (Visa),
  // 5 (Mastercard) or 6 (Discover, UnionPay); this drops Luhn-valid runs such as all zeros.
  if (digits[0] < '2' || digits[0] > '6') return false;
  return IsLuhnValid(digits);
}

bool IsValidChinaResidentId(std::string_view id) {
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
  static constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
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
    if (!candidate.empty() && (candidate[0] == ' ' || candidate[0] == '-')) candidate.remove_prefix(1);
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

}  // namespace vndlp::match
