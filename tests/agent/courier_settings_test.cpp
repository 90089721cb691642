// The courier's [report] settings: which sink addresses are taken, which are left out with a
// problem that does not repeat the address, and the defaults of format and mask per sink.
#include <gtest/gtest.h>

#include <string>

#include "CourierSettings.h"

namespace cg::testing {
namespace {

using reportcourier::MaskMode;
using reportcourier::SinkFormat;

// Turns short INI texts into courier settings and checks which sinks come out, with what host,
// port, format and mask, and which problems are noted. The [report] header is put before the given
// lines, so the cases state only its keys. One test gives a single address line per case; the
// other sets several sinks in one text to see how shared and per-sink keys combine.
reportcourier::CourierSettings Read(const std::string& text) {
  return reportcourier::ReadCourierSettings(korbase::ParseIni("[report]\n" + text));
}

TEST(CourierSettings, SinkAddressesAreTakenOnlyInTheirOwnForm) {
  struct Case {
    const char* name;
    std::string line;
    const char* sink;  // nullptr: left out
    std::string host, port;
  };
  const Case cases[] = {
      {"syslog over TCP", "syslog_url = tcp://127.0.0.1:514", "syslog", "127.0.0.1", "514"},
      {"syslog over TLS to an IPv6 address", "syslog_url = tls://[::1]:6514", "syslog", "::1",
       "6514"},
      {"RELP to a name", "relp_url = relp://collector.example.com:2514", "relp",
       "collector.example.com", "2514"},
      {"UDP is not offered", "syslog_url = udp://127.0.0.1:514", nullptr, "", ""},
      {"no port", "syslog_url = tcp://127.0.0.1", nullptr, "", ""},
      {"a port out of range", "relp_url = relp://127.0.0.1:70000", nullptr, "", ""},
      {"credentials or a path", "relp_url = relp://user@127.0.0.1:2514", nullptr, "", ""},
      {"RELP under the syslog key", "syslog_url = relp://127.0.0.1:2514", nullptr, "", ""},
      {"a relative ECS file", "ecs_file = incidents.ndjson", nullptr, "", ""},
      {"an absolute ECS file", "ecs_file = /var/log/cg/incidents.ndjson", "ecs_file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const reportcourier::CourierSettings s = Read(c.line + "\n");
    if (c.sink == nullptr) {
      EXPECT_TRUE(s.sinks.empty());
      ASSERT_EQ(s.problems.size(), 1u);
      const std::string value = c.line.substr(c.line.find('=') + 2);
      EXPECT_EQ(s.problems[0].find(value), std::string::npos)
          << "the address is not repeated: " << s.problems[0];
      continue;
    }
    ASSERT_EQ(s.sinks.size(), 1u);
    EXPECT_EQ(s.sinks[0].name, c.sink);
    EXPECT_EQ(s.sinks[0].host, c.host);
    EXPECT_EQ(s.sinks[0].port, c.port);
    EXPECT_TRUE(s.problems.empty());
  }
}

TEST(CourierSettings, FormatAndMaskDefaultPerSink) {
  // `format = cef` holds for a sink without a format key of its own, so syslog gets CEF while
  // `relp_format = ecs` wins for relp. No mask is given for relp, which shows its default.
  const reportcourier::CourierSettings s = Read(
      "upload_url = https://dlp.example.com/in\nsyslog_url = tcp://127.0.0.1:514\n"
      "relp_url = relp://127.0.0.1:2514\necs_file = /tmp/x.ndjson\nformat = cef\nrelp_format = ecs\n"
      "ecs_mask = full\nsyslog_mask = bogus\n");
  ASSERT_NE(s.Find("upload"), nullptr);
  EXPECT_EQ(s.Find("upload")->mask, MaskMode::kNone) << "the upload keeps what the module wrote";
  EXPECT_EQ(s.Find("syslog")->format, SinkFormat::kCef);
  EXPECT_EQ(s.Find("syslog")->mask, MaskMode::kPartial)
      << "an unknown mask falls back to the default";
  EXPECT_EQ(s.Find("relp")->format, SinkFormat::kEcs);
  EXPECT_EQ(s.Find("relp")->mask, MaskMode::kPartial);
  EXPECT_EQ(s.Find("ecs_file")->mask, MaskMode::kFull);
  // The unknown mask is the only problem noted, and it names the key; the syslog sink itself is
  // kept.
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_NE(s.problems[0].find("syslog_mask"), std::string::npos);
}

}  // namespace
}  // namespace cg::testing
