// Blocked messages sent by many hooks at once through the installed host: the incidents of calls
// decided together share the spool's flushes, and every blocked send is answered with a block and
// leaves exactly one incident, with its explanation, in the spool.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent/spool/IncidentSpool.h"
#include "rpcclient/cg_rpc_client.h"
#include "tests/module/policy/PolicyFixtures.h"
#include "tests/system/HostWithPolicy.h"

namespace cg::testing {
namespace {

using namespace std::chrono_literals;

const char* kPolicy = R"({
  "rules": [{"name": "r_orchid", "type": "keyword", "keywords": ["orchid"]}],
  "targets": [{"name": "t_orchid", "severity": 3, "channels": ["QQ"], "condition": "r_orchid"}]
})";
const char* kNames = R"([{"key": "r_orchid", "value": {"name": "Orchid", "type": "content"}}])";
const char* kActions = R"([
  {"strrulename": "Orchid", "actionlist": [{"iaciontype": 3, "strcontext": "orchid blocked"}]}
])";

// The "event_time" of an incident's log: each send below carries its own.
int64_t EventTimeOf(const std::string& logText) {
  rapidjson::Document doc;
  doc.Parse(logText.c_str(), logText.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("fields")) return -1;
  for (const auto& field : doc["fields"].GetArray()) {
    if (field.HasMember("name") && std::string(field["name"].GetString()) == "event_time") {
      return field["single_int64"].GetInt64();
    }
  }
  return -1;
}

class ConcurrentIncidents : public HostWithPolicy {
 protected:
  void SetUp() override { StartWithPolicy(Envelope(kPolicy, kNames, kActions)); }
};

TEST_F(ConcurrentIncidents, EveryBlockedSendLeavesExactlyOneIncident) {
  constexpr int kHooks = 8;
  constexpr int kEach = 12;
  const std::string socket = tree_.Path("var/run/dlphostdata.sock");
  // answers[hook][i]: the call's result and decision byte.
  std::vector<std::vector<std::pair<int, int>>> answers(static_cast<size_t>(kHooks));
  std::vector<std::thread> hooks;
  for (int h = 0; h < kHooks; ++h) {
    hooks.emplace_back([&, h] {
      cg_rpc_client* client = cg_rpc_client_create(socket.c_str(), nullptr, 60000, nullptr);
      for (int i = 0; i < kEach; ++i) {
        const int64_t eventTime = int64_t(h) * 1000 + i + 1;
        const std::string record =
            R"({"CHANNEL_NAME":"QQ","event_time":)" + std::to_string(eventTime) + "}";
        const std::string message =
            Utf16Le("note " + std::to_string(eventTime) + ": the orchid plan, do not forward");
        char reply[2] = {'\xA5', '\xA5'};
        uint32_t length = sizeof reply;
        const int rc =
            client == nullptr
                ? -1
                : cg_rpc_command1(client, 6, record.data(), uint32_t(record.size()), message.data(),
                                  uint32_t(message.size()), reply, &length);
        answers[size_t(h)].push_back({rc, static_cast<unsigned char>(reply[0])});
      }
      if (client != nullptr) cg_rpc_client_destroy(client);
    });
  }
  for (auto& t : hooks) t.join();
  for (int h = 0; h < kHooks; ++h) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(answers[size_t(h)][size_t(i)], std::make_pair(0, 1))
          << "hook " << h << " send " << i;
    }
  }

  // Every answer was given after its incident was kept: the spool holds them all now.
  reportcourier::CIncidentSpool spool(tree_.Path("var/spool/incidents"));
  std::map<int64_t, int> incidentsOf;
  for (const std::string& id : spool.List()) {
    cg::Result<reportcourier::SpoolEntry> entry = spool.Read(id);
    ASSERT_TRUE(entry.ok()) << id << ": " << entry.status().ToString();
    ++incidentsOf[EventTimeOf(entry->logText)];
    EXPECT_TRUE(spool.ReadExplanation(id).ok()) << "no explanation beside " << id;
  }
  for (int h = 0; h < kHooks; ++h) {
    for (int i = 0; i < kEach; ++i) {
      const int64_t eventTime = int64_t(h) * 1000 + i + 1;
      EXPECT_EQ(incidentsOf[eventTime], 1) << "incidents of the send at " << eventTime;
      incidentsOf.erase(eventTime);
    }
  }
  EXPECT_TRUE(incidentsOf.empty()) << "incidents no send asked for: " << incidentsOf.size();
}

}  // namespace
}  // namespace cg::testing
