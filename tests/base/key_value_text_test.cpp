// The key=value line walker: what it hands out, what it passes over, and where it stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/KeyValueText.h"

namespace cg {
namespace {

// Each handed-out line as "number:kind|a|b": S for a section (its name, closed or open), E for
// an entry (key and value), O for any other line (its text).
std::vector<std::string> Walk(std::string_view text, size_t maxLine = std::string_view::npos) {
  std::vector<std::string> lines;
  ForEachKeyValueLine(
      text,
      [&](const KeyValueLine& line) {
        std::string out = std::to_string(line.number) + ":";
        if (line.isSection) {
          out += "S|" + std::string(line.section) + (line.sectionClosed ? "|closed" : "|open");
        } else if (line.isEntry) {
          out += "E|" + std::string(line.key) + "|" + std::string(line.value);
        } else {
          out += "O|" + std::string(line.text);
        }
        lines.push_back(out);
        return true;
      },
      maxLine);
  return lines;
}

TEST(KeyValueText, LinesAreSplitAsTheReadersExpect) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"empty", "", {}},
      {"comments and blanks", "# one\n  ; two\n\n \t \nk=v", {"5:E|k|v"}},
      {"blanks around key and value", "  key \t=  a value \t", {"1:E|key|a value"}},
      {"value keeps = and #", "url = a=b#c", {"1:E|url|a=b#c"}},
      {"empty key and value", "=\n k =", {"1:E||", "2:E|k|"}},
      {"section trimmed, rest of line dropped",
       "[ base ] tail\n[]",
       {"1:S|base|closed", "2:S||closed"}},
      {"broken section", "[base\nk=v", {"1:S||open", "2:E|k|v"}},
      {"line without =", "just words", {"1:O|just words"}},
      {"crlf and a byte-order mark", "\xEF\xBB\xBF[a]\r\nk = v\r\n", {"1:S|a|closed", "2:E|k|v"}},
      {"byte-order mark only at the start",
       "k=v\n\xEF\xBB\xBFx=y",
       {"1:E|k|v", "2:E|\xEF\xBB\xBFx|y"}},
      {"last line without its end", "a=1\nb=2", {"1:E|a|1", "2:E|b|2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(c.text), c.lines) << c.name;
}

TEST(KeyValueText, ALongLineIsPassedOverWhole) {
  const std::string longLine = "k=" + std::string(20, 'x');  // 22 bytes
  EXPECT_EQ(Walk("a=1\n" + longLine + "\nb=2", 21),
            (std::vector<std::string>{"1:E|a|1", "3:E|b|2"}));
  EXPECT_EQ(Walk(longLine, 22), (std::vector<std::string>{"1:E|k|" + std::string(20, 'x')}));
  // The CR of a CR-LF counts, as the line is read.
  EXPECT_TRUE(Walk(longLine + "\r\n", 22).empty());
}

TEST(KeyValueText, TheVisitorStopsTheWalk) {
  std::vector<std::string> keys;
  ForEachKeyValueLine("a=1\nstop=\nb=2", [&](const KeyValueLine& line) {
    keys.emplace_back(line.key);
    return line.key != "stop";
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "stop"}));
}

}  // namespace
}  // namespace cg
