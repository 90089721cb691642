// The advanced rules on real registered data: file fingerprints (samples registered through the
// detection store, as `dlpagent fingerprint add` does), exact data match over a CSV of records,
// semantic features, and the data-identifier catalogue with its confidence levels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Common/VnDetectionStore.h"
#include "base/Base64.h"
#include "tests/engine/DocumentCorpus.h"
#include "tests/engine/engine_test_support.h"

namespace {

using enginetest::HitSummary;
using enginetest::Policy;
using enginetest::ScanObjects;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;
using vndlp::policyengine::CVnFingerprintResult;
using vndlp::policyengine::CVnKeywordResult;
using vndlp::policyengine::CVnSemanticResult;
using vndlp::wrapper::CVnDetectionStore;
using vndlp::wrapper::CVnDLP;
using vndlp::wrapper::CVnOutput;

// Deterministic prose: `count` sentences drawn from a vocabulary by a seed.
std::string Prose(uint32_t seed, int count) {
  static const char* kWords[] = {
      "the",       "supplier",   "shall",     "deliver", "goods",        "within",      "thirty",
      "days",      "of",         "written",   "notice",  "and",          "buyer",       "pays",
      "invoice",   "amount",     "in",        "full",    "warranty",     "covers",      "defects",
      "liability", "is",         "limited",   "to",      "direct",       "damages",     "party",
      "may",       "terminate",  "agreement", "breach",  "confidential", "information", "remains",
      "property",  "disclosing", "law",       "governs", "dispute"};
  std::string text;
  uint32_t x = seed * 2654435761u + 1;
  for (int s = 0; s < count; ++s) {
    const int words = 8 + static_cast<int>(x % 7);
    for (int w = 0; w < words; ++w) {
      x = x * 1103515245u + 12345u;
      text += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
      text += w + 1 < words ? " " : ". ";
    }
    if (s % 5 == 4) text += "\n";
  }
  return text;
}

// The same words, reformatted: capitals, other line breaks and punctuation.
std::string Reformat(const std::string& text) {
  std::string out;
  bool start = true;
  for (char c : text) {
    if (c == '\n') {
      out += " ";
    } else if (c == ' ') {
      out += start ? " " : (out.size() % 7 == 0 ? " -\n" : "  ");
    } else {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    start = c == '.';
  }
  return out;
}

class DetectionTest : public ::testing::Test {
 protected:
  std::string Conf() const { return m_writer.Dir().Sub("conf"); }

  // Scans `text` as a text property; answers the hit summary and keeps the output.
  std::string ScanText(CVnDLP& engine, const std::string& text) {
    m_text = text;
    m_property = std::make_unique<CVnProperty>(2);
    m_property->SetData(m_text.data(), static_cast<uint32_t>(m_text.size()));
    m_property->SetEncoding("utf-8");
    m_output = std::make_unique<CVnOutput>(engine.GetPolicyBuilder());
    EXPECT_EQ(ScanObjects(engine, {m_property.get()}, *m_output), 0);
    return HitSummary(*m_output);
  }

  // The rule result of the first hit leaf of type T in the output.
  template <class T>
  const T* FirstResult() const {
    for (const auto& tree : m_output->GetResultTrees()) {
      for (const auto& node : tree.GetNodeList()) {
        if (const auto* result = dynamic_cast<const T*>(node.m_value);
            result != nullptr && result->GetState() == 1)
          return result;
      }
    }
    return nullptr;
  }

  doccorpus::Writer m_writer;
  std::string m_text;
  std::unique_ptr<CVnProperty> m_property;
  std::unique_ptr<CVnOutput> m_output;
};

const std::string kFingerprintPolicy = Policy(
    R"({"name": "fp", "type": "file_fingerprint", "fingerprints": ["contract"], "min_similarity": 40})",
    R"({"name": "t", "severity": 4, "condition": "fp"})");

TEST_F(DetectionTest, FingerprintHitsPartialReformattedCopiesAndMissesUnrelatedText) {
  const std::string sample = Prose(1, 60);
  const std::string docx =
      doccorpus::Docx(m_writer, "contract.docx",
                      {sample.substr(0, sample.size() / 2), sample.substr(sample.size() / 2)});
  CVnDetectionStore store(Conf());
  std::string message;
  ASSERT_TRUE(store.AddFingerprint("contract", {docx}, &message)) << message;
  ASSERT_EQ(store.ListFingerprints().size(), 1u);
  CVnDLP engine(kFingerprintPolicy, Conf(), false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();

  // The middle half of the sample, reformatted, between new paragraphs.
  const std::string copied = Reformat(sample.substr(sample.size() / 4, sample.size() / 2));
  const std::string partial =
      "Cover letter for our partner.\n" + copied + "\nKind regards, the sales team.\n";
  EXPECT_NE(ScanText(engine, partial), "none");
  const auto* result = FirstResult<CVnFingerprintResult>();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetFingerprintData().size(), 1u);
  EXPECT_EQ(result->GetFingerprintData()[0].m_strName, "contract");
  EXPECT_GE(result->GetFingerprintData()[0].m_iSimilarity, 40);
  ASSERT_EQ(result->GetJobList().size(), 1u);
  EXPECT_EQ(result->GetJobList()[0].m_vGroups.at(0).m_vItems.at(0), "contract");
  // The passages lie inside the copied part.
  const uint32_t copyFrom = static_cast<uint32_t>(partial.find(copied.substr(0, 20)));
  const uint32_t copyTo = copyFrom + static_cast<uint32_t>(copied.size());
  ASSERT_FALSE(result->GetMatchRecords().empty());
  for (const auto& record : result->GetMatchRecords()) {
    for (uint32_t i = 0; i < record.m_uCount; ++i) {
      EXPECT_GE(record.m_pPositions[i].m_uOffset, copyFrom);
      EXPECT_LE(record.m_pPositions[i].m_uOffset + record.m_pPositions[i].m_uLength, copyTo);
    }
  }

  EXPECT_EQ(ScanText(engine, Prose(77, 60)), "none") << "an unrelated text of the same words";
  EXPECT_EQ(ScanText(engine, "Cover letter for our partner. Kind regards."), "none");

  // A PDF that carries the whole sample among other pages also hits.
  doccorpus::Paragraphs lines;
  for (size_t at = 0; at < sample.size(); at += 80) lines.push_back(sample.substr(at, 80));
  const std::string pdf = m_writer.File("print.pdf", doccorpus::Pdf({{"Appendix"}, lines}));
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath(pdf);
  CVnOutput output(engine.GetPolicyBuilder());
  ASSERT_EQ(ScanObjects(engine, {&file}, output), 0);
  EXPECT_NE(HitSummary(output), "none");
}

TEST_F(DetectionTest, AFingerprintRegisteredAfterThePolicyLoadsCountsFromTheNextLoad) {
  CVnDLP before(kFingerprintPolicy, Conf(), false);
  ASSERT_TRUE(before.IsValid());
  const std::string sample = Prose(5, 40);
  CVnDetectionStore store(Conf());
  std::string message;
  ASSERT_TRUE(store.AddFingerprint("contract", {m_writer.File("s.txt", sample)}, &message))
      << message;
  EXPECT_EQ(ScanText(before, sample), "none");
  CVnDLP after(kFingerprintPolicy, Conf(), false);
  EXPECT_NE(ScanText(after, sample), "none");
  EXPECT_FALSE(store.AddFingerprint("../escape", {m_writer.File("t.txt", sample)}, &message));
  EXPECT_FALSE(store.AddFingerprint("empty", {m_writer.File("empty.txt", "")}, &message));
}

const char* kCustomers =
    "name,phone,id_number,city\r\n"
    "Zhang San,13800138000,11010519491231002X,Beijing\r\n"
    "\"Li, Si\",13900139000,440304200002290014,Shenzhen\r\n"
    "Wang Wu,13700137000,110105194912310021,Shanghai\r\n";

class EdmTest : public DetectionTest {
 protected:
  void SetUp() override {
    CVnDetectionStore store(Conf());
    std::string message;
    ASSERT_TRUE(store.AddRecordSet("customers", m_writer.File("customers.csv", kCustomers),
                                   {"name", "phone", "3"}, &message))
        << message;
  }
  std::string Scan(const std::string& text) {
    CVnDLP engine(
        Policy(
            R"({"name": "edm", "type": "db_fingerprint", "record_sets": ["customers"], "min_columns": 2, "window": 80})",
            R"({"name": "t", "severity": 4, "condition": "edm"})"),
        Conf(), false);
    EXPECT_TRUE(engine.IsValid()) << engine.GetError();
    return ScanText(engine, text);
  }
};

TEST_F(EdmTest, TwoColumnsOfOneRecordHit) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"name_and_phone", "Call Zhang San on 13800138000 today.", "node=1 sev=4 edm[5+9,18+11]"},
      {"phone_written_in_groups", "zhang  san: 138-0013-8000", "node=1 sev=4 edm[0+10,12+13]"},
      {"quoted_name_and_id", "Li, Si holds 440304200002290014", "node=1 sev=4 edm[0+6,13+18]"},
      {"values_of_different_records", "Zhang San called 13900139000.", "none"},
      {"one_column_only", "Zhang San was here.", "none"},
      {"too_far_apart", "Zhang San " + std::string(200, '.') + " 13800138000", "none"},
      {"unprotected_column", "Zhang San lives in Beijing", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text), c.expected) << c.name;
}

TEST_F(EdmTest, TheStoredDataHoldsNoPlainValue) {
  std::string stored = cg::testing::ReadFile(Conf() + "/edm/customers.json");
  ASSERT_FALSE(stored.empty());
  // Look in the file and in the decoded table, each value as written and normalised.
  const size_t at = stored.find("\"entries\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string encoded = stored.substr(at + 11, stored.find('"', at + 11) - at - 11);
  std::string table;
  ASSERT_TRUE(cg::Base64Decode(encoded, cg::Base64Mode::kStrict, &table));
  for (const char* value :
       {"Zhang San", "zhang san", "13800138000", "11010519491231002X", "11010519491231002x",
        "Li, Si", "li si", "440304200002290014", "13900139000", "8001380", "Shenzhen"}) {
    EXPECT_EQ(stored.find(value), std::string::npos) << value;
    EXPECT_EQ(table.find(value), std::string::npos) << value;
  }
  struct stat info {};
  ASSERT_EQ(::stat((Conf() + "/edm/salt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  ASSERT_EQ(::stat((Conf() + "/edm/customers.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DetectionTest, SemanticFeatureHitsAtItsThresholdWithItsSentences) {
  const std::string policy = Policy(
      R"({"name": "sem", "type": "semantic_feature", "features": [
           {"name": "merger_talk", "threshold": 13, "terms": [
             {"text": "acquisition", "weight": 4}, {"text": "due diligence", "weight": 5},
             {"text": "收购", "weight": 4}, {"text": "press release", "weight": -6}]}]})",
      R"({"name": "t", "severity": 3, "condition": "sem"})");
  CVnDLP engine(policy, "", false);
  ASSERT_TRUE(engine.IsValid()) << engine.GetError();
  EXPECT_EQ(ScanText(engine, "The acquisition is near. Due diligence ends Friday. 收购价格保密。"),
            "node=1 sev=3 sem[4+11,25+13,52+6]");
  const auto* result = FirstResult<CVnSemanticResult>();
  ASSERT_NE(result, nullptr);
  std::vector<std::string> texts;
  for (const auto& data : result->GetSemanticData()) texts.push_back(data.m_strText);
  EXPECT_EQ(texts, (std::vector<std::string>{"The acquisition is near.",
                                             "Due diligence ends Friday.", "收购价格保密。"}));
  EXPECT_EQ(result->GetJobList().at(0).m_vGroups.at(0).m_vItems.at(0), "merger_talk");
  // Below the threshold, and pulled below it by a negative term; a term counts at most three times.
  EXPECT_EQ(ScanText(engine, "The acquisition is near."), "none");
  EXPECT_EQ(ScanText(engine, "Acquisition and due diligence, as the press release said."), "none");
  EXPECT_EQ(ScanText(engine, "acquisition acquisition acquisition acquisition acquisition"),
            "none");
}

struct IdentifierCase {
  const char* name;
  const char* identifier;
  const char* confidence;
  std::string text;
  bool hits;
};

TEST(DataIdentifierCatalogueTest, ConfidenceAndKeywordsDecide) {
  const IdentifierCase cases[] = {
      {"visa_is_visa", "card_visa", "medium", "paid with 4111 1111 1111 1111", true},
      {"mastercard_is_not_visa", "card_visa", "medium", "paid with 5500 0000 0000 0004", false},
      {"mastercard", "card_mastercard", "medium", "5500000000000004", true},
      {"amex", "card_amex", "medium", "378282246310005", true},
      {"unionpay", "card_unionpay", "medium", "6212345678901232", true},
      {"card_high_needs_keyword", "credit_card", "high", "ref 4111111111111111", false},
      {"card_high_with_keyword", "credit_card", "high", "Card number: 4111111111111111", true},
      {"card_keyword_too_far", "credit_card", "high",
       "card " + std::string(300, ' ') + "4111111111111111", false},
      {"card_keyword_inside_a_word", "credit_card", "high", "expert 4111111111111111", false},
      {"card_keyword_in_capitals", "credit_card", "high", "CARD NUMBER: 4111111111111111", true},
      {"card_keyword_of_two_words_mixed_case", "credit_card", "high",
       "American EXPRESS 378282246310005", true},
      {"card_keyword_after_the_number", "credit_card", "high", "4111111111111111 is my Card", true},
      {"card_keyword_glued_after", "credit_card", "high", "4111111111111111 cards", false},
      {"bank_card_needs_keyword", "cn_bank_card", "medium", "6212345678901232", false},
      {"bank_card_with_keyword", "cn_bank_card", "medium", "银行卡号 6212345678901232", true},
      {"passport_alone_is_low", "cn_passport", "medium", "E12345678", false},
      {"passport_with_keyword", "cn_passport", "medium", "护照号码：E12345678", true},
      {"passport_low_accepted", "cn_passport", "low", "G12345678", true},
      {"passport_bad_letter", "cn_passport", "low", "X12345678", false},
      {"mrz_line", "passport_mrz", "medium", "L898902C36UTO7408122F1204159ZE184226B<<<<<10", true},
      {"mrz_wrong_check", "passport_mrz", "medium", "L898902C36UTO7408123F1204159ZE184226B<<<<<10",
       false},
      {"landline_with_keyword", "cn_landline", "medium", "电话 010-62345678", true},
      {"intl_phone_with_keyword", "intl_phone", "medium", "phone: +44 20 7946 0958", true},
      {"intl_phone_too_short", "intl_phone", "low", "+1 234", false},
      {"swift_after_keyword", "swift_bic", "medium", "SWIFT: DEUTDEFF500", true},
      {"swift_unknown_country", "swift_bic", "medium", "SWIFT: ABCDQQFF", false},
      {"uk_nino", "uk_nino", "medium", "NI number AB 12 34 56 C", true},
      {"uk_nino_refused_prefix", "uk_nino", "medium", "GB 12 34 56 C", false},
      {"ipv6_full", "ipv6", "medium", "host 2001:0db8:85a3:0000:0000:8a2e:0370:7334 up", true},
      {"ipv6_compressed", "ipv6", "medium", "fe80::1ff:fe23:4567:890a", true},
      {"time_is_not_ipv6", "ipv6", "low", "at 10:30:45 sharp", false},
      {"aws_key", "aws_access_key", "high", "AKIAIOSFODNN7EXAMPLE", true},
      {"aws_key_glued", "aws_access_key", "high", "XAKIAIOSFODNN7EXAMPLE", false},
      {"github_token", "github_token", "high", "token ghp_" + std::string(36, 'a'), true},
      {"google_key", "google_api_key", "high", "AIza" + std::string(35, 'B'), true},
      {"private_key", "private_key", "high", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", true},
      {"public_key_is_not_private", "private_key", "low", "-----BEGIN PUBLIC KEY-----", false},
      {"ssn_medium", "us_ssn", "medium", "SSN 078-05-1120", true},
      {"resident_id_high_alone", "cn_resident_id", "high", "11010519491231002X", true},
  };
  for (const IdentifierCase& c : cases) {
    CVnDLP engine(
        Policy(std::string(R"({"name": "di", "type": "data_identifier", "identifiers": [")") +
                   c.identifier + R"("], "confidence": ")" + c.confidence + "\"}",
               R"({"name": "t", "severity": 1, "condition": "di"})"),
        "", false);
    ASSERT_TRUE(engine.IsValid()) << c.name << ": " << engine.GetError();
    CVnProperty text(2);
    text.SetData(c.text.data(), static_cast<uint32_t>(c.text.size()));
    text.SetEncoding("utf-8");
    CVnOutput output(engine.GetPolicyBuilder());
    ASSERT_EQ(ScanObjects(engine, {&text}, output), 0);
    EXPECT_EQ(HitSummary(output) != "none", c.hits) << c.name << ": " << HitSummary(output);
  }
}

TEST(DetectionPolicyTest, RulesAreCheckedStrictly) {
  struct Case {
    const char* name;
    std::string rule;
    const char* error;  // a part of the message
  };
  const Case cases[] = {
      {"fingerprint_without_names", R"({"name": "r", "type": "file_fingerprint"})",
       "rules[0].fingerprints: is missing"},
      {"fingerprint_bad_name",
       R"({"name": "r", "type": "file_fingerprint", "fingerprints": ["../x"]})", "fingerprints[0]"},
      {"similarity_out_of_range",
       R"({"name": "r", "type": "file_fingerprint", "fingerprints": ["a"], "min_similarity": 0})",
       "min_similarity"},
      {"edm_columns",
       R"({"name": "r", "type": "db_fingerprint", "record_sets": ["a"], "min_columns": 0})",
       "min_columns"},
      {"feature_without_terms",
       R"({"name": "r", "type": "semantic_feature", "features": [{"name": "f", "threshold": 1, "terms": []}]})",
       "terms"},
      {"zero_weight",
       R"({"name": "r", "type": "semantic_feature", "features": [{"name": "f", "threshold": 1, "terms": [{"text": "a", "weight": 0}]}]})",
       "weight"},
      {"unknown_confidence",
       R"({"name": "r", "type": "data_identifier", "identifiers": ["email"], "confidence": "sure"})",
       "confidence"},
  };
  for (const Case& c : cases) {
    CVnDLP engine(Policy(c.rule, R"({"name": "t", "severity": 1, "condition": "r"})"), "", false);
    EXPECT_FALSE(engine.IsValid()) << c.name;
    EXPECT_NE(engine.GetError().find(c.error), std::string::npos)
        << c.name << ": " << engine.GetError();
  }
}

}  // namespace
