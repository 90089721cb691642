// Detection quality of the data identifiers: a labelled corpus generated for the run (valid values
// written with and without a supporting keyword, and hard negatives: wrong check digits, refused
// ranges and prefixes, look-alike shapes), each sample scanned as a text property through
// CVnDLP::Scan with a rule of that one identifier at the default confidence (medium). Prints a
// Markdown table of precision and recall per identifier (docs/detection-quality.md), then the
// evasion corpus: a keyword (whole word), resident identity numbers and card numbers rewritten the
// ways a person hides them, each kind caught or missed, and look-alikes that must not hit.
//
// Usage: detection_quality [--samples N]   (default 300 positives and 300 negatives per identifier;
//                                            a tenth of N samples per rewrite)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Common/VnDLP.h"
#include "bench/bench_encodings.h"
#include "engine/match/DataIdentifiers.h"

namespace {

using Rng = std::mt19937;

std::string Digits(Rng& rng, size_t n, char first = 0) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + rng() % 10));
  if (first != 0 && n > 0) out[0] = first;
  return out;
}

std::string Upper(Rng& rng, size_t n, const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ") {
  std::string out;
  const size_t size = std::strlen(alphabet);
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[rng() % size]);
  return out;
}

std::string Alnum(Rng& rng, size_t n) {
  return Upper(rng, n, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

char LuhnDigit(const std::string& body) {
  int sum = 0;
  bool twice = true;
  for (size_t i = body.size(); i-- > 0;) {
    int d = body[i] - '0';
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    twice = !twice;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

char Wrong(char digit) { return static_cast<char>('0' + (digit - '0' + 1 + 0) % 10); }

std::string Card(Rng& rng, const std::string& prefix, size_t length, bool valid) {
  std::string body = prefix + Digits(rng, length - prefix.size() - 1);
  const char check = LuhnDigit(body);
  return body + (valid ? check : Wrong(check));
}

std::string ResidentId(Rng& rng, bool valid) {
  static const char* kRegions[] = {"11", "31", "44", "51", "33"};
  std::string id =
      std::string(kRegions[rng() % 5]) + Digits(rng, 4) + std::to_string(1950 + rng() % 60);
  char date[8];
  std::snprintf(date, sizeof date, "%02u%02u", 1 + rng() % 12, 1 + rng() % 28);
  id += date + Digits(rng, 3);
  static const int kWeights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (id[i] - '0') * kWeights[i];
  const char check = "10X98765432"[sum % 11];
  return id + (valid ? check : (check == '0' ? '1' : '0'));
}

std::string Iban(Rng& rng, bool valid) {
  const std::string bban = Digits(rng, 18);
  // Check digits: 98 - (BBAN + "DE00" as digits) mod 97; D = 13, E = 14.
  const std::string rotated = bban + "131400";
  int remainder = 0;
  for (char c : rotated) remainder = (remainder * 10 + (c - '0')) % 97;
  int check = 98 - remainder;
  if (!valid) check = check % 97 + 1;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02d", check);
  return "DE" + std::string(digits) + bban;
}

int MrzCheck(const std::string& field) {
  static const int kWeights[] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    sum += v * kWeights[i % 3];
  }
  return sum % 10;
}

std::string Mrz(Rng& rng, bool valid) {
  const std::string number = Upper(rng, 2) + Digits(rng, 7);
  char birth[8], expiry[8];
  std::snprintf(birth, sizeof birth, "%02u%02u%02u", rng() % 100, 1 + rng() % 12, 1 + rng() % 28);
  std::snprintf(expiry, sizeof expiry, "%02u%02u%02u", rng() % 100, 1 + rng() % 12, 1 + rng() % 28);
  std::string line = number + std::to_string(MrzCheck(number)) + "CHN" + birth +
                     std::to_string(MrzCheck(birth)) + (rng() % 2 ? "M" : "F") + expiry +
                     std::to_string(MrzCheck(expiry)) + std::string(14, '<') + "0";
  const std::string composite = line.substr(0, 10) + line.substr(13, 7) + line.substr(21, 22);
  int last = MrzCheck(composite);
  if (!valid) last = (last + 1) % 10;
  return line + std::to_string(last);
}

struct Generator {
  const char* identifier;
  std::function<std::string(Rng&)> positive;
  std::function<std::string(Rng&)>
      negative;  // a hard negative: wrong check, refused range or prefix
};

// Random strings of the identifier's shape (a digit run of its length, ...): what ordinary
// numbers in a document look like. Some of them pass every check by chance (one in ten 16-digit
// runs is Luhn-valid); they count as false positives.
std::string Shape(const std::string& identifier, Rng& r) {
  if (identifier.rfind("card_", 0) == 0 || identifier == "credit_card")
    return Digits(r, 16, static_cast<char>('2' + r() % 5));
  if (identifier == "cn_bank_card") return "62" + Digits(r, 17);
  if (identifier == "cn_resident_id") return "11" + Digits(r, 16);
  if (identifier == "cn_mobile_phone") return Digits(r, 11, '1');
  if (identifier == "us_ssn") return Digits(r, 3) + "-" + Digits(r, 2) + "-" + Digits(r, 4);
  if (identifier == "ipv4")
    return std::to_string(r() % 400) + "." + std::to_string(r() % 400) + "." +
           std::to_string(r() % 400) + "." + std::to_string(r() % 400);
  if (identifier == "iban") return "DE" + Digits(r, 20);
  if (identifier == "cn_passport") return "E" + Digits(r, 8);
  if (identifier == "cn_landline") return "0" + Digits(r, 3) + "-" + Digits(r, 7);
  if (identifier == "uk_nino") return Upper(r, 2) + Digits(r, 6) + Upper(r, 1, "ABCD");
  return {};
}

std::vector<Generator> Generators() {
  auto pick = [](Rng& rng, std::initializer_list<const char*> options) {
    return std::string(*(options.begin() + rng() % options.size()));
  };
  return {
      {"credit_card",
       [&](Rng& r) {
         return Card(r, pick(r, {"4", "51", "55", "6011", "62", "3530", "2221"}), 16, true);
       },
       [](Rng& r) {
         return r() % 2 ? Card(r, "4", 16, false) : Digits(r, 16, static_cast<char>('7' + r() % 3));
       }},
      {"card_visa", [](Rng& r) { return Card(r, "4", 16, true); },
       [](Rng& r) { return r() % 2 ? Card(r, "51", 16, true) : Card(r, "4", 16, false); }},
      {"card_mastercard", [](Rng& r) { return Card(r, r() % 2 ? "52" : "2221", 16, true); },
       [](Rng& r) { return r() % 2 ? Card(r, "4", 16, true) : Card(r, "53", 16, false); }},
      {"card_amex", [](Rng& r) { return Card(r, r() % 2 ? "34" : "37", 15, true); },
       [](Rng& r) { return r() % 2 ? Card(r, "35", 15, true) : Card(r, "37", 15, false); }},
      {"card_unionpay", [](Rng& r) { return Card(r, "62", 16 + r() % 4, true); },
       [](Rng& r) { return r() % 2 ? Card(r, "60", 16, true) : Card(r, "62", 16, false); }},
      {"cn_bank_card", [](Rng& r) { return Card(r, "62", 19, true); },
       [](Rng& r) { return Card(r, "62", 19, false); }},
      {"cn_resident_id", [](Rng& r) { return ResidentId(r, true); },
       [](Rng& r) { return ResidentId(r, false); }},
      {"cn_mobile_phone",
       [](Rng& r) { return "1" + std::string(1, static_cast<char>('3' + r() % 7)) + Digits(r, 9); },
       [](Rng& r) { return r() % 2 ? "12" + Digits(r, 9) : "1" + Digits(r, 11, '3'); }},
      {"email",
       [](Rng& r) {
         return Alnum(r, 6) + "." + Alnum(r, 4) + "@example" + std::to_string(r() % 9) + ".com";
       },
       [](Rng& r) {
         return r() % 2 ? Alnum(r, 6) + "@localhost" : Alnum(r, 3) + "..x@example.com";
       }},
      {"iban", [](Rng& r) { return Iban(r, true); }, [](Rng& r) { return Iban(r, false); }},
      {"us_ssn",
       [](Rng& r) {
         return Digits(r, 3, static_cast<char>('1' + r() % 5)) + "-" + Digits(r, 2, '1') + "-" +
                Digits(r, 4, '1');
       },
       [](Rng& r) {
         return (r() % 2 ? "666" : "9" + Digits(r, 2)) + "-" + Digits(r, 2, '1') + "-" +
                Digits(r, 4, '1');
       }},
      {"ipv4",
       [](Rng& r) {
         return std::to_string(r() % 224) + "." + std::to_string(r() % 256) + "." +
                std::to_string(r() % 256) + "." + std::to_string(1 + r() % 254);
       },
       [](Rng& r) {
         return std::to_string(256 + r() % 700) + ".1.2." + std::to_string(r() % 256);
       }},
      {"ipv6",
       [](Rng& r) {
         std::string a;
         for (int i = 0; i < 8; ++i) a += (i ? ":" : "") + Upper(r, 4, "0123456789abcdef");
         return a;
       },
       [](Rng& r) {
         return std::to_string(r() % 24) + ":" + std::to_string(10 + r() % 50) + ":" +
                std::to_string(10 + r() % 50);
       }},
      {"cn_passport", [](Rng& r) { return std::string(r() % 2 ? "E" : "G") + Digits(r, 8); },
       [](Rng& r) { return std::string(r() % 2 ? "K" : "Z") + Digits(r, 8); }},
      {"passport_mrz", [](Rng& r) { return Mrz(r, true); }, [](Rng& r) { return Mrz(r, false); }},
      {"swift_bic",
       [&](Rng& r) {
         return "SWIFT " + Upper(r, 4) + pick(r, {"DE", "GB", "CN", "FR", "US"}) +
                Upper(r, 2, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
       },
       [](Rng& r) { return "SWIFT " + Upper(r, 4) + "QQ" + Upper(r, 2); }},
      {"uk_nino",
       [&](Rng& r) {
         return pick(r, {"AB", "CE", "JG", "PR", "SW"}) + Digits(r, 6) +
                pick(r, {"A", "B", "C", "D"});
       },
       [&](Rng& r) {
         return pick(r, {"GB", "NK", "TN", "DA", "FQ"}) + Digits(r, 6) + "C";
       }},
      {"cn_landline",
       [](Rng& r) {
         // As people write them: in one piece, split 4-4, a 7-digit number split 3-4 after a
         // four-digit area code, or dialled from abroad.
         const std::string local = Digits(r, 8, static_cast<char>('2' + r() % 7));
         switch (r() % 4) {
           case 0: return "0" + Digits(r, 2, '1') + "-" + local;
           case 1:
             return "0" + Digits(r, 2, '1') + "-" + local.substr(0, 4) + "-" + local.substr(4);
           case 2:
             return "0" + Digits(r, 3, '7') + "-" + local.substr(0, 3) + "-" + local.substr(3, 4);
           default: return "+86 21 " + local.substr(0, 4) + " " + local.substr(4);
         }
       },
       [](Rng& r) { return "00" + Digits(r, 1) + "-" + Digits(r, 8, '1'); }},
      {"intl_phone", [](Rng& r) { return "+44 20 " + Digits(r, 4) + " " + Digits(r, 4); },
       [](Rng& r) { return "+1 " + Digits(r, 3); }},
      {"aws_access_key",
       [](Rng& r) { return "AKIA" + Upper(r, 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"); },
       [](Rng& r) { return "AKIA" + Upper(r, 12); }},
      {"github_token", [](Rng& r) { return "ghp_" + Alnum(r, 36); },
       [](Rng& r) { return "ghp_" + Alnum(r, 30); }},
      {"slack_token", [](Rng& r) { return "xoxb-" + Digits(r, 12) + "-" + Alnum(r, 24); },
       [](Rng& r) { return "xoxq-" + Digits(r, 12) + "-" + Alnum(r, 24); }},
      {"google_api_key", [](Rng& r) { return "AIza" + Alnum(r, 35); },
       [](Rng& r) { return "AIza" + Alnum(r, 20); }},
      {"stripe_key", [](Rng& r) { return "sk_live_" + Alnum(r, 24); },
       [](Rng& r) { return "sk_test_" + Alnum(r, 24); }},
      {"private_key", [](Rng&) { return std::string("-----BEGIN RSA PRIVATE KEY-----"); },
       [](Rng&) { return std::string("-----BEGIN PUBLIC KEY-----"); }},
  };
}

// Whether the engine's one target holds for `text` scanned as UTF-8.
bool TargetHit(vndlp::wrapper::CVnDLP& engine, const std::string& text) {
  vndlp::common::CVnProperty property(2);
  property.SetData(text.data(), static_cast<uint32_t>(text.size()));
  property.SetEncoding("utf-8");
  vndlp::wrapper::CVnInput input(engine.GetPolicyBuilder(), false);
  input.Add(&property);
  vndlp::wrapper::CVnOutput output(engine.GetPolicyBuilder());
  engine.Scan(&input, &output);
  return !output.GetResultTrees().empty() && output.GetResultTrees()[0][0]->GetState() == 1;
}

// ---- the evasion corpus ------------------------------------------------------------------------

// Fullwidth forms of ASCII letters, digits and '-'.
std::string Fullwidth(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const uint32_t wide = 0xFF00 + (c - 0x20);
    out.push_back(static_cast<char>(0xE0 | (wide >> 12)));
    out.push_back(static_cast<char>(0x80 | ((wide >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (wide & 0x3F)));
  }
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Insert(std::string text, size_t at, const std::string& what) {
  return text.insert(at, what);
}

// Digit groups of `sizes` joined by `separator`.
std::string Grouped(const std::string& digits, std::initializer_list<size_t> sizes,
                    const std::string& separator) {
  std::string out;
  size_t at = 0;
  for (size_t size : sizes) {
    if (!out.empty()) out += separator;
    out += digits.substr(at, size);
    at += size;
  }
  return out;
}

struct Subject {
  const char* name;
  std::string rule;  // the policy's rule
  std::function<std::string(Rng&)> value;
  bool number;  // groups apply
};

struct Rewrite {
  const char* name;
  // The sentence that carries `value`, or "" when the rewrite does not apply to such a value.
  std::function<std::string(const std::string& value, bool number)> sentence;
};

void EvasionCorpus(size_t samples) {
  const std::vector<Subject> subjects = {
      {"keyword",
       R"({"name": "r", "type": "keyword", "keywords": ["PROJECT-ORCHID"], "whole_word": true})",
       [](Rng&) { return std::string("PROJECT-ORCHID"); }, false},
      {"identity number",
       R"({"name": "r", "type": "data_identifier", "identifiers": ["cn_resident_id"]})",
       [](Rng& r) { return ResidentId(r, true); }, true},
      {"card number", R"({"name": "r", "type": "data_identifier", "identifiers": ["credit_card"]})",
       [](Rng& r) { return Card(r, "4", 16, true); }, true},
  };
  auto plain = [](const std::string& v) { return "Please send " + v + " to the office today."; };
  auto groups = [](const std::string& v, const std::string& separator) {
    return v.size() == 18 ? Grouped(v, {6, 8, 4}, separator) : Grouped(v, {4, 4, 4, 4}, separator);
  };
  const std::vector<Rewrite> rewrites = {
      {"as written", [&](const std::string& v, bool) { return plain(v); }},
      {"non-breaking hyphen U+2011",
       [&](const std::string& v, bool n) { return n ? "" : plain(ReplaceAll(v, "-", "\u2011")); }},
      {"en dash",
       [&](const std::string& v, bool n) { return n ? "" : plain(ReplaceAll(v, "-", "\u2013")); }},
      {"zero-width space inside",
       [&](const std::string& v, bool) { return plain(Insert(v, 4, "\u200B")); }},
      {"zero-width joiner inside",
       [&](const std::string& v, bool) { return plain(Insert(v, 9, "\u200D")); }},
      {"soft hyphen inside",
       [&](const std::string& v, bool) { return plain(Insert(v, 3, "\u00AD")); }},
      {"fullwidth", [&](const std::string& v, bool) { return plain(Fullwidth(v)); }},
      {"Cyrillic look-alikes",
       [&](const std::string& v, bool n) {
         return n ? "" : plain(ReplaceAll(ReplaceAll(v, "P", "\u0420"), "O", "\u041E"));
       }},
      {"punctuation lost (PDF)",
       [&](const std::string& v, bool n) { return n ? "" : plain(ReplaceAll(v, "-", "")); }},
      {"groups with spaces",
       [&](const std::string& v, bool n) { return n ? plain(groups(v, " ")) : ""; }},
      {"groups with dots",
       [&](const std::string& v, bool n) { return n ? plain(groups(v, ".")) : ""; }},
      {"groups over a line break",
       [&](const std::string& v, bool n) {
         return n ? plain(v.size() == 18 ? Grouped(v, {6, 8, 4}, "\n")
                                         : Grouped(v, {4, 4, 4, 4}, " ").replace(9, 1, "\n"))
                  : "";
       }},
      {"base64", [&](const std::string& v, bool) { return "data: " + bench::Base64(plain(v)); }},
      {"percent-encoded",
       [&](const std::string& v, bool) { return "q=" + bench::EscapeBytes(plain(v), "%%%02X"); }},
      {"HTML references",
       [&](const std::string& v, bool) {
         return "<p>" + bench::EscapeBytes(plain(v), "&#%d;") + "</p>";
       }},
      {"hex",
       [&](const std::string& v, bool) { return "blob " + bench::EscapeBytes(plain(v), "%02x"); }},
      {"\\u escapes",
       [&](const std::string& v, bool) {
         return "{\"s\": \"" + bench::EscapeBytes(v, "\\u%04x") + "\"}";
       }},
      {"percent-encoded base64",
       [&](const std::string& v, bool) {
         return "u=" + bench::EscapeBytes(bench::Base64(plain(v)), "%%%02X");
       }},
  };
  std::vector<std::unique_ptr<vndlp::wrapper::CVnDLP>> engines;
  for (const Subject& subject : subjects) {
    engines.push_back(std::make_unique<vndlp::wrapper::CVnDLP>(
        std::string(R"({"rules": [)") + subject.rule +
            R"(], "targets": [{"name": "t", "severity": 1, "condition": "r"}]})",
        "", false));
    if (!engines.back()->IsValid()) return;
  }
  std::printf(
      "\n| Rewrite | Keyword caught | Identity number caught | Card number caught |\n|---|---|---|---|\n");
  size_t kinds = 0, kindsCaught = 0;
  for (const Rewrite& rewrite : rewrites) {
    std::printf("| %s |", rewrite.name);
    for (size_t s = 0; s < subjects.size(); ++s) {
      Rng rng(777);
      size_t caught = 0, total = 0;
      for (size_t i = 0; i < samples; ++i) {
        const std::string sentence = rewrite.sentence(subjects[s].value(rng), subjects[s].number);
        if (sentence.empty()) break;
        ++total;
        caught += TargetHit(*engines[s], sentence);
      }
      if (total == 0) {
        std::printf(" — |");
        continue;
      }
      ++kinds;
      kindsCaught += caught == total;
      std::printf(" %zu/%zu |", caught, total);
    }
    std::printf("\n");
  }
  std::printf("\nKinds caught in every sample: %zu of %zu.\n", kindsCaught, kinds);

  struct LookAlike {
    const char* name;
    size_t subject;
    std::function<std::string(Rng&)> text;
  };
  const std::vector<LookAlike> lookAlikes = {
      {"a similar word (PROJECT-ORCHARD)", 0, [&](Rng&) { return plain("PROJECT-ORCHARD"); }},
      {"the keyword inside a longer word", 0, [&](Rng&) { return plain("XPROJECT-ORCHIDS"); }},
      {"the keyword glued to an accented letter", 0,
       [&](Rng&) { return plain("\u00E9PROJECT-ORCHID"); }},
      {"base64 of clean text", 0,
       [&](Rng& r) { return "data: " + bench::Base64(plain(Digits(r, 6) + " apples")); }},
      {"identity numbers with a wrong check character", 1,
       [&](Rng& r) { return plain(ResidentId(r, false)); }},
      {"cards with a wrong Luhn digit", 2, [&](Rng& r) { return plain(Card(r, "4", 16, false)); }},
      {"Luhn-valid order numbers 2026...", 2,
       [&](Rng& r) { return plain(Card(r, "2026", 16, true)); }},
      {"Luhn-valid numbers in no issuer range (1, 7, 8, 9)", 2,
       [&](Rng& r) { return plain(Card(r, std::string(1, "1789"[r() % 4]), 16, true)); }},
      {"resident identity numbers, for the card rule", 2,
       [&](Rng& r) { return plain(ResidentId(r, true)); }},
  };
  std::printf("\n| Look-alike that must not hit | Hits |\n|---|---|\n");
  for (const LookAlike& lookAlike : lookAlikes) {
    Rng rng(4242);
    size_t hit = 0;
    for (size_t i = 0; i < samples; ++i)
      hit += TargetHit(*engines[lookAlike.subject], lookAlike.text(rng));
    std::printf("| %s | %zu/%zu |\n", lookAlike.name, hit, samples);
  }
}

const char* ConfidenceName(uint8_t level) {
  return level == 0 ? "low" : level == 1 ? "medium" : "high";
}

}  // namespace

int main(int argc, char** argv) {
  size_t samples = 300;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--samples") == 0) samples = std::strtoul(argv[i + 1], nullptr, 10);
  }
  std::printf(
      "| Identifier | Base confidence | Recall with keyword | Recall without keyword | Precision |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Generator& g : Generators()) {
    const vndlp::match::_DataIdentifierDef* def = vndlp::match::FindDataIdentifier(g.identifier);
    if (def == nullptr) continue;
    const std::string keyword =
        def->keywords != nullptr && def->keywords[0] != nullptr ? def->keywords[0] : "";
    vndlp::wrapper::CVnDLP engine(
        std::string(R"({"rules": [{"name": "di", "type": "data_identifier", "identifiers": [")") +
            g.identifier + R"("]}], "targets": [{"name": "t", "severity": 1, "condition": "di"}]})",
        "", false);
    if (!engine.IsValid()) return 1;
    Rng rng(12345);
    size_t withKeyword = 0, withoutKeyword = 0, falsePositives = 0;
    for (size_t i = 0; i < samples; ++i) {
      const std::string value = g.positive(rng);
      withKeyword +=
          TargetHit(engine, "Please note the " + keyword + ": " + value + " for the file.");
      withoutKeyword += TargetHit(engine, "Please note " + value + " for the file.");
      // Negatives near the keyword: half hard negatives, half random strings of the same shape.
      std::string negative = i % 2 == 0 ? g.negative(rng) : Shape(g.identifier, rng);
      if (negative.empty()) negative = g.negative(rng);
      falsePositives +=
          TargetHit(engine, "Please note the " + keyword + ": " + negative + " for the file.");
    }
    const size_t truePositives = withKeyword + withoutKeyword;
    const double precision = truePositives + falsePositives == 0
                                 ? 0
                                 : 100.0 * truePositives / (truePositives + falsePositives);
    std::printf("| `%s` | %s | %.1f%% | %.1f%% | %.1f%% |\n", g.identifier,
                ConfidenceName(def->confidence), 100.0 * withKeyword / samples,
                100.0 * withoutKeyword / samples, precision);
  }
  EvasionCorpus(samples / 10 == 0 ? 1 : samples / 10);
  return 0;
}
