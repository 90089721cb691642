// The same memo as text, as a Word document and as a PDF, all written by LibreOffice at test time:
// a keyword with a hyphen (which PDF extraction may drop), a card number grouped over two lines
// and a 19-digit UnionPay number grouped 4-4-4-4-3 must be found in every form. Skipped with a
// reason where soffice is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "engine_test_support.h"

namespace enginetest {
namespace {

using vndlp::common::CVnRootFile;

const std::string kPolicy = Policy(
    R"({"name": "kw", "type": "keyword", "keywords": ["PROJECT-ORCHID"], "whole_word": true},
       {"name": "cc", "type": "data_identifier", "identifiers": ["credit_card"]})",
    R"({"name": "t", "severity": 1, "condition": "kw | cc"})");

bool HaveSoffice() { return std::system("command -v soffice > /dev/null 2>&1") == 0; }

// Converts `source` in `folder` to `format` with a private profile and HOME; answers the path of
// the result, or "" when the conversion failed.
std::string Convert(const TempDir& folder, const std::string& source, const std::string& format,
                    const std::string& extension) {
  const std::string dir = folder.Path().string();
  const std::string command =
      "cd '" + dir + "' && HOME='" + dir + "/home' timeout 120 soffice --headless --norestore " +
      "-env:UserInstallation=file://" + dir + "/profile --convert-to '" + format + "' --outdir '" +
      dir + "/out' '" + source + "' > '" + dir + "/soffice.log' 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const std::string stem = std::filesystem::path(source).stem().string();
  const std::filesystem::path result = folder.Path() / "out" / (stem + "." + extension);
  return std::filesystem::exists(result) ? result.string() : std::string();
}

// Matches per rule name over every tree of a scan of the file at `path`.
std::map<std::string, size_t> Hits(const std::string& path) {
  CVnDLP engine(kPolicy, "", false);
  CVnRootFile file;
  file.SetSourceKind(1);
  file.SetPath(path);
  CVnOutput output(engine.GetPolicyBuilder());
  std::map<std::string, size_t> hits;
  if (!engine.IsValid() || ScanObjects(engine, {&file}, output) != 0) return {{"scan failed", 1}};
  const auto& policyTree = output.GetPolicyTree();
  for (const auto& tree : output.GetResultTrees()) {
    for (const auto& node : tree.GetNodeList()) {
      const auto* rule = dynamic_cast<const CVnRuleResult*>(node.m_value);
      if (rule == nullptr || node.m_value->GetState() != 1) continue;
      hits[policyTree.GetNodeList()[node.m_iIndex].m_value->GetName()] += rule->GetMatchCount();
    }
  }
  return hits;
}

TEST(OfficePdfDetection, AMemoHitsAlikeAsTextWordDocumentAndPdf) {
  if (!HaveSoffice()) GTEST_SKIP() << "soffice (libreoffice-writer-nogui) is not installed";
  TempDir folder;
  ASSERT_FALSE(folder.Path().empty());
  std::filesystem::create_directories(folder.Path() / "home");
  // 6212 3456 7890 1234 569 is a Luhn-valid UnionPay number of 19 digits.
  const std::string memo =
      "Status of PROJECT-ORCHID for the board.\n"
      "Paid with the card 5500 0000\n"
      "0000 0004 last month.\n"
      "Refund to 6212 3456 7890 1234 569 please.\n";
  const std::string text = folder.Write("memo.txt", memo);
  const std::map<std::string, size_t> expected = {{"kw", 1}, {"cc", 2}};
  EXPECT_EQ(Hits(text), expected) << "as text";

  const std::string docx = Convert(folder, text, "docx:MS Word 2007 XML", "docx");
  ASSERT_FALSE(docx.empty()) << "LibreOffice did not write the Word document";
  EXPECT_EQ(Hits(docx), expected) << "as a Word document";

  const std::string pdf = Convert(folder, docx, "pdf", "pdf");
  ASSERT_FALSE(pdf.empty()) << "LibreOffice did not write the PDF";
  EXPECT_EQ(Hits(pdf), expected) << "as a PDF";
}

}  // namespace
}  // namespace enginetest
