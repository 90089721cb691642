// Built-in data identifiers: each one is a Vectorscan pattern that finds candidates plus a
// validator that decides whether a candidate really is such a datum (check digits, dates, country
// tables).
//
// All identifiers are listed in one table (DataIdentifiers.cpp), so none can be dropped silently
// and the policy compiler can list the names it accepts. A candidate counts only when its validator
// accepts it AND nothing that would extend it touches either side (for numbers: no digit glued on).
//
// Confidence. Each identifier has a base confidence: what a validated candidate alone says (high
// for check digits that rarely pass by chance, such as an IBAN's mod 97 or a machine-readable
// passport line; medium for a Luhn-checked card or a well-formed address; low for shapes that
// ordinary numbers and words also have, such as passport numbers or SWIFT codes). A supporting
// keyword near the candidate ("card", "护照", "IBAN", ...) raises it one level. A rule asks for a
// minimum confidence (medium unless it says otherwise).
#ifndef CG_ENGINE_MATCH_DATAIDENTIFIERS_H_
#define CG_ENGINE_MATCH_DATAIDENTIFIERS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vndlp::match {

struct _DataIdentifierDef {
  const char* name;     // the name a policy uses ("credit_card", ...)
  const char* pattern;  // Vectorscan expression that finds candidates (bytes, case-sensitive)
  // Cheaper stand-ins for `pattern` in the full-text scan (null entries unused; all null: the
  // full-text scan uses `pattern` itself). Every match of `pattern` contains a match of one of
  // them ending inside it, so a window of the pattern's width around each trigger hit finds it.
  // They exist because some candidate patterns, cheap on their own, slow down a database that also
  // holds case-insensitive UTF-8 regexes several times over.
  std::array<const char*, 3> triggers;
  // Longest candidate in bytes when `pattern` itself is unbounded; 0 when it is bounded.
  uint32_t maxLength;
  // True when `candidate` (the matched bytes) is a valid datum of this kind.
  bool (*validate)(std::string_view candidate);
  // True when the bytes around [from, to) of `text` would extend the candidate (e.g. a digit glued
  // to a card number), so that it is part of something longer and does not count.
  bool (*touches)(std::string_view text, size_t from, size_t to);
  uint8_t confidence;           // base confidence (DiConfidence)
  const char* const* keywords;  // supporting keywords, null-terminated (lower-case ASCII or UTF-8)
};

enum DiConfidence : uint8_t { kConfidenceLow = 0, kConfidenceMedium = 1, kConfidenceHigh = 2 };

// Default reach of the keyword search, in bytes on each side of a candidate.
inline constexpr uint32_t kDefaultProximity = 128;

// The confidence of the candidate [from, to) of `text`: the base, one level more when a supporting
// keyword lies within `proximity` bytes before or after it (ASCII letters compared without case).
uint8_t CandidateConfidence(const _DataIdentifierDef& def, std::string_view text, size_t from,
                            size_t to, uint32_t proximity);

// The first supporting keyword of `def` within `proximity` bytes of the candidate [from, to), or
// nullptr when none is (what raised CandidateConfidence, for explanations).
const char* SupportingKeyword(const _DataIdentifierDef& def, std::string_view text, size_t from,
                              size_t to, uint32_t proximity);

// "low", "medium", "high" to the level; false for another text.
bool ParseConfidence(std::string_view text, uint8_t* level);

// The table of every built-in data identifier, in a fixed order.
std::span<const _DataIdentifierDef> DataIdentifierTable();

// The entry named `name` (exact, case-sensitive), or nullptr.
const _DataIdentifierDef* FindDataIdentifier(std::string_view name);

// Validators, exposed for tests and for other callers that hold a single candidate.
bool IsLuhnValid(std::string_view digits);  // digits only; false for non-digits
bool IsValidPaymentCard(
    std::string_view candidate);  // 13-19 digits in groups, Luhn, an issuer range
bool IsValidChinaResidentId(
    std::string_view candidate);  // 18 chars (or 6-8-4 groups), region, date, MOD 11-2
bool IsValidChinaMobile(std::string_view candidate);  // [+86] 1[3-9] and 9 digits
bool IsValidEmailAddress(std::string_view candidate);
bool IsValidIban(std::string_view candidate);   // country length table and mod 97
bool IsValidUsSsn(std::string_view candidate);  // AAA-GG-SSSS with area rules
bool IsValidIpv4(std::string_view candidate);
bool IsValidIpv6(std::string_view candidate);
bool IsValidCardOfBrand(std::string_view candidate,
                        std::string_view brand);  // "visa", "mastercard", ...
bool IsValidChinaPassport(std::string_view candidate);
bool IsValidPassportMrz(
    std::string_view candidate);  // second line of a passport's machine-readable zone
bool IsValidSwiftBic(std::string_view candidate);
bool IsValidUkNino(std::string_view candidate);
bool IsValidInternationalPhone(std::string_view candidate);

}  // namespace vndlp::match

#endif  // CG_ENGINE_MATCH_DATAIDENTIFIERS_H_
