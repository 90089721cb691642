// Protected text rewritten to slip past the matcher: other dashes, invisible characters, fullwidth
// and look-alike letters, encodings, digit groups. Each named case scans one text through the real
// engine with a keyword rule (whole word), a resident identity number rule, a payment card rule and
// a regex with \b, and names the rules that hit with the ORIGINAL bytes their positions cover, so a
// position that points into the normalised or decoded text instead shows up as a wrong span.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Base64.h"
#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::common::CVnProperty;

// The URL alphabet travels without padding, as in links.
std::string Base64(const std::string& bytes, bool url = false) {
  return cg::Base64Encode(bytes, url ? cg::Base64Alphabet::kUrl : cg::Base64Alphabet::kStandard,
                          !url);
}

std::string Escaped(const std::string& bytes, const char* format) {
  std::string out;
  char buf[16];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, format, c);
    out += buf;
  }
  return out;
}

// The base64 characters that carry bytes [from, from + length) of what `encoded` encodes: whole
// groups of four characters for three bytes.
std::string Carrying(const std::string& encoded, size_t from, size_t length) {
  const size_t first = from / 3 * 4;
  const size_t last = (from + length + 2) / 3 * 4;
  return encoded.substr(first, last - first);
}

// Completes `digits` with its Luhn check digit.
std::string WithLuhn(const std::string& digits) {
  int sum = 0;
  bool twice = true;
  for (size_t i = digits.size(); i-- > 0; twice = !twice) {
    int d = digits[i] - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
  }
  return digits + char('0' + (10 - sum % 10) % 10);
}

// Completes 17 digits with the MOD 11-2 check character of a resident identity number.
std::string WithIdCheck(const std::string& digits) {
  static const int kWeights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) sum += (digits[i] - '0') * kWeights[i];
  return digits + "10X98765432"[sum % 11];
}

// An identity number of region 510104 (Chengdu) that is also Luhn-valid: the kind that was taken
// for a card.
std::string LuhnValidIdentityNumber() {
  for (int day = 1; day <= 28; ++day) {
    for (int seq = 100; seq < 1000; ++seq) {
      char digits[18];
      std::snprintf(digits, sizeof digits, "51010419880%d%02d%03d", 3, day, seq);
      const std::string id = WithIdCheck(digits);
      if (id.back() != 'X' && WithLuhn(id.substr(0, 17)) == id) return id;
    }
  }
  return {};
}

const std::string kPolicy = Policy(
    R"({"name": "kw", "type": "keyword", "keywords": ["PROJECT-ORCHID"], "whole_word": true},
       {"name": "id", "type": "data_identifier", "identifiers": ["cn_resident_id"]},
       {"name": "cc", "type": "data_identifier", "identifiers": ["credit_card"]},
       {"name": "rx", "type": "regex", "patterns": ["\\b[A-Z]{2}\\d{6}\\b"]},
       {"name": "rb", "type": "regex", "patterns": ["code[^ ]?\\b[A-Z]{2}\\d{6}"]},
       {"name": "rn", "type": "regex", "patterns": ["\\BQZ\\d{4}"]})",
    R"({"name": "t", "severity": 1, "condition": "kw | id | cc | rx | rb | rn"})");

// "rule=covered bytes [decodings]" for every rule that hit, in rule order; "none" without hits.
std::string Scan(CVnDLP& engine, const std::string& content) {
  CVnProperty text(vndlp::common::kKindTextContent);
  text.SetData(content.data(), static_cast<uint32_t>(content.size()));
  text.SetEncoding("utf-8");
  text.SetContentType(1001, -1);
  CVnOutput output(engine.GetPolicyBuilder());
  if (ScanObjects(engine, {&text}, output) != 0) return "scan failed";
  const auto& policyTree = output.GetPolicyTree();
  std::string summary;
  for (const auto& tree : output.GetResultTrees()) {
    for (const auto& node : tree.GetNodeList()) {
      const auto* rule = dynamic_cast<const CVnRuleResult*>(node.m_value);
      if (rule == nullptr || node.m_value->GetState() != 1) continue;
      for (const auto& record : rule->GetMatchRecords()) {
        for (uint32_t i = 0; i < record.m_uCount; ++i) {
          const auto& at = record.m_pPositions[i];
          if (!summary.empty()) summary += " ";
          summary += policyTree.GetNodeList()[node.m_iIndex].m_value->GetName() + "=" +
                     content.substr(at.m_uOffset, at.m_uLength);
        }
      }
      for (const std::string& decoding : rule->GetDecodings()) summary += " [" + decoding + "]";
    }
  }
  return summary.empty() ? "none" : summary;
}

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

std::vector<Case> Cases() {
  const std::string sentence = "the PROJECT-ORCHID plan";
  const std::string base64 = Base64("send " + sentence + " today");
  const std::string card = "card 4111 1111 1111 1111 exp 12/29";
  const std::string cardBase64 = Base64(card);
  const std::string percent = Escaped(sentence, "%%%02X");
  const std::string html = Escaped(sentence, "&#%d;");
  const std::string htmlHex = Escaped("PROJECT-ORCHID", "&#x%x;");
  const std::string hex = Escaped(sentence, "%02x");
  const std::string unicode = Escaped("PROJECT-ORCHID", "\\u%04x");
  const std::string quoted = "=50=52=4F=4A=45=43=54-=4F=52=43=48=49=44";
  const std::string unionPay = WithLuhn("621234567890123456");
  const std::string order = WithLuhn("202612250000123");
  const std::string idAsCard = LuhnValidIdentityNumber();
  const std::string percentBase64 = Escaped(Base64("memo: " + sentence + " is live"), "%%%02X");
  return {
      // Keywords that must hit, at the bytes the person wrote.
      {"keyword_as_written", "send PROJECT-ORCHID now", "kw=PROJECT-ORCHID"},
      {"keyword_non_breaking_hyphen", "send PROJECT\u2011ORCHID now", "kw=PROJECT\u2011ORCHID"},
      {"keyword_en_dash", "send PROJECT\u2013ORCHID now", "kw=PROJECT\u2013ORCHID"},
      {"keyword_minus_sign", "send PROJECT\u2212ORCHID now", "kw=PROJECT\u2212ORCHID"},
      {"keyword_zero_width_space", "send PROJ\u200BECT-ORCHID now", "kw=PROJ\u200BECT-ORCHID"},
      {"keyword_zero_width_joiner", "send PROJECT-OR\u200DCHID now", "kw=PROJECT-OR\u200DCHID"},
      {"keyword_soft_hyphen", "send PRO\u00ADJECT-ORCH\u00ADID now",
       "kw=PRO\u00ADJECT-ORCH\u00ADID"},
      {"keyword_fullwidth",
       "send \uFF30\uFF32\uFF2F\uFF2A\uFF25\uFF23\uFF34\uFF0D\uFF2F\uFF32\uFF23\uFF28\uFF29\uFF24 now",
       "kw=\uFF30\uFF32\uFF2F\uFF2A\uFF25\uFF23\uFF34\uFF0D\uFF2F\uFF32\uFF23\uFF28\uFF29\uFF24"},
      {"keyword_cyrillic_look_alikes", "send \u0420R\u041EJECT-ORCHID now",
       "kw=\u0420R\u041EJECT-ORCHID"},
      {"keyword_greek_look_alikes", "send PROJECT-ORCH\u0399D now", "kw=PROJECT-ORCH\u0399D"},
      {"keyword_lower_case_cyrillic", "send pr\u043Eject-\u043Erchid now",
       "kw=pr\u043Eject-\u043Erchid"},
      {"keyword_hyphen_lost_in_extraction", "send PROJECTORCHID now", "kw=PROJECTORCHID"},
      {"keyword_between_han_characters", "\u4E2DPROJECT-ORCHID\u6587", "kw=PROJECT-ORCHID"},
      {"keyword_base64", "blob " + base64 + " end", "kw=" + Carrying(base64, 9, 14) + " [base64]"},
      {"keyword_base64_url_alphabet", "x=" + Base64("send " + sentence, true),
       "kw=" + Carrying(Base64("send " + sentence, true), 9, 14) + " [base64]"},
      {"keyword_percent_encoded", "q=" + percent, "kw=" + percent.substr(12, 42) + " [percent]"},
      {"keyword_html_references", "<p>" + html + "</p>",
       "kw=" + Escaped("PROJECT-ORCHID", "&#%d;") + " [html]"},
      {"keyword_html_hex_references", htmlHex, "kw=" + htmlHex + " [html]"},
      {"keyword_hex", "data " + hex, "kw=" + hex.substr(8, 28) + " [hex]"},
      {"keyword_unicode_escapes", "{\"s\": \"" + unicode + "\"}",
       "kw=" + unicode + " [unicode-escape]"},
      {"keyword_quoted_printable", "body " + quoted, "kw=" + quoted + " [quoted-printable]"},
      {"keyword_percent_encoded_base64", "u=" + percentBase64,
       "kw=" + Escaped(Carrying(Base64("memo: " + sentence + " is live"), 10, 14), "%%%02X") +
           " [percent, base64]"},
      // Look-alikes that must not hit.
      {"similar_word", "send PROJECT-ORCHARD now", "none"},
      {"keyword_inside_longer_word", "send XPROJECT-ORCHIDS now", "none"},
      {"keyword_glued_to_accented_letter", "send \u00E9PROJECT-ORCHID now", "none"},
      {"base64_of_clean_text", Base64("the weather is fine today and tomorrow"), "none"},
      {"long_word_that_is_no_base64", "Supercalifragilisticexpialidocious", "none"},
      // Identity numbers.
      {"identity_number", "ID 11010519491231002X", "id=11010519491231002X"},
      {"identity_number_in_groups", "ID 110105 19491231 002X", "id=110105 19491231 002X"},
      {"identity_number_fullwidth",
       "ID \uFF11\uFF11\uFF10\uFF11\uFF10\uFF15\uFF11\uFF19\uFF14\uFF19\uFF11\uFF12\uFF13\uFF11\uFF10\uFF10\uFF12\uFF38",
       "id=\uFF11\uFF11\uFF10\uFF11\uFF10\uFF15\uFF11\uFF19\uFF14\uFF19\uFF11\uFF12\uFF13\uFF11\uFF10\uFF10\uFF12\uFF38"},
      {"identity_number_wrong_check_digit", "ID 110105194912310021", "none"},
      {"identity_number_luhn_valid_is_no_card", "ID " + idAsCard, "id=" + idAsCard},
      // Cards.
      {"card_with_spaces", "card 4111 1111 1111 1111", "cc=4111 1111 1111 1111"},
      {"card_with_dots", "card 4111.1111.1111.1111", "cc=4111.1111.1111.1111"},
      {"card_with_slashes", "card 5500/0000/0000/0004", "cc=5500/0000/0000/0004"},
      {"card_fullwidth",
       "card \uFF14\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11",
       "cc=\uFF14\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11"},
      {"card_across_a_line_break", "card 5500 0000\n0000 0004", "cc=5500 0000\n0000 0004"},
      {"card_amex_grouping", "card 3782 822463 10005", "cc=3782 822463 10005"},
      {"card_unionpay_19_digits_grouped",
       "card " + unionPay.substr(0, 4) + " " + unionPay.substr(4, 4) + " " + unionPay.substr(8, 4) +
           " " + unionPay.substr(12, 4) + " " + unionPay.substr(16),
       "cc=" + unionPay.substr(0, 4) + " " + unionPay.substr(4, 4) + " " + unionPay.substr(8, 4) +
           " " + unionPay.substr(12, 4) + " " + unionPay.substr(16)},
      {"card_base64", "att " + cardBase64, "cc=" + cardBase64.substr(4, 28) + " [base64]"},
      {"card_mixed_separators", "card 4111 1111-1111.1111", "none"},
      {"card_wrong_luhn", "card 4111 1111 1111 1112", "none"},
      {"order_number_outside_issuer_ranges", "order " + order, "none"},
      // \b counts accented letters as word characters, Han characters not.
      {"regex_word_boundary_plain", "ref AB123456 ok", "rx=AB123456"},
      {"regex_word_boundary_after_accented_letter", "ref \u00E9AB123456 ok", "none"},
      {"regex_word_boundary_between_han", "\u7F16\u53F7AB123456\u53F7", "rx=AB123456"},
      // ... and so do a \b inside an expression and \B anywhere.
      {"regex_inner_boundary_after_punctuation", "code:AB123456", "rx=AB123456 rb=code:AB123456"},
      {"regex_inner_boundary_after_accented_letter", "code\u00E9AB123456", "none"},
      {"regex_inner_boundary_after_cyrillic_letter", "code\u0416AB123456", "none"},
      {"regex_inner_boundary_after_han", "code\u7F16AB123456", "rx=AB123456 rb=code\u7F16AB123456"},
      {"regex_inner_boundary_at_digit", "code7AB123456", "none"},
      {"regex_not_boundary_after_ascii_letter", "xQZ1234", "rn=QZ1234"},
      {"regex_not_boundary_after_accented_letter", "\u00E9QZ1234", "rn=QZ1234"},
      {"regex_not_boundary_after_space", "ref QZ1234", "none"},
      {"regex_not_boundary_after_han", "\u7F16QZ1234", "none"},
  };
}

TEST(DisguiseDetection, RewritesHitAtTheirOriginalBytesAndLookAlikesDoNot) {
  CVnDLP engine(kPolicy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  for (const Case& c : Cases()) {
    EXPECT_EQ(Scan(engine, c.text), c.expected) << "case " << c.name;
  }
}

TEST(DisguiseDetection, RulesCanTurnNormalisingDecodingAndOptionalPunctuationOff) {
  const std::string base64 = Base64("the PROJECT-ORCHID plan");
  struct Option {
    const char* name;
    std::string options;
    std::string text;
    std::string expected;
  };
  const std::vector<Option> options = {
      {"normalize_off_misses_fullwidth", R"(, "normalize": false)", "\uFF30ROJECT-ORCHID", "none"},
      {"normalize_off_keeps_plain", R"(, "normalize": false)", "PROJECT-ORCHID",
       "kw=PROJECT-ORCHID"},
      {"decode_off_misses_base64", R"(, "decode": false)", base64, "none"},
      {"decode_on_finds_base64", "", base64, "kw=" + Carrying(base64, 4, 14) + " [base64]"},
      {"optional_punctuation_off", R"(, "optional_punctuation": false)", "PROJECTORCHID", "none"},
      {"case_sensitive_look_alike", R"(, "case_sensitive": true)", "\u0420ROJECT-ORCHID",
       "kw=\u0420ROJECT-ORCHID"},
      {"case_sensitive_wrong_case", R"(, "case_sensitive": true)", "project-orchid", "none"},
  };
  for (const Option& option : options) {
    CVnDLP engine(Policy(R"({"name": "kw", "type": "keyword", "keywords": ["PROJECT-ORCHID"])" +
                             option.options + "}",
                         R"({"name": "t", "severity": 1, "condition": "kw"})"),
                  "", false);
    ASSERT_TRUE(engine.IsValid()) << option.name << ": " << engine.GetError();
    EXPECT_EQ(Scan(engine, option.text), option.expected) << "case " << option.name;
  }
}

TEST(DisguiseDetection, ChineseAndCyrillicKeywordsStillMatchThemselves) {
  CVnDLP engine(Policy(R"({"name": "kw", "type": "keyword", "keywords": ["机密一号", "Секрет"]})",
                       R"({"name": "t", "severity": 1, "condition": "kw"})"),
                "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  EXPECT_EQ(Scan(engine, "这是机密一号文件"), "kw=机密一号");
  EXPECT_EQ(Scan(engine, "это СЕКРЕТ"), "kw=СЕКРЕТ");
  EXPECT_EQ(Scan(engine, "机密二号"), "none");
}

}  // namespace
}  // namespace enginetest
