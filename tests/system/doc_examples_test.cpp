// Every policy of docs/examples, pushed to the installed host, catches the sample it is written
// for, on the channel it names: a documented example that can never hit is a fault of the guide.
// A plain content policy is pushed in an envelope whose every rule blocks; an envelope as it is.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/HostProcess.h"
#include "tests/testutil/ToolRun.h"

namespace cg::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kExamples = fs::path(CG_SOURCE_DIR) / "docs/examples";

// The envelope of a plain content policy: each rule is named after itself and blocks.
std::string BlockingEnvelope(const std::string& policy) {
  rapidjson::Document doc;
  doc.Parse(policy.c_str(), policy.size());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("json");
  w.String(policy.c_str(), rapidjson::SizeType(policy.size()));
  w.Key("jsonidentity");
  w.String("");
  w.Key("namemap");
  w.StartArray();
  for (const auto& rule : doc["rules"].GetArray()) {
    w.StartObject();
    w.Key("key");
    w.String(rule["name"].GetString());
    w.Key("value");
    w.StartObject();
    w.Key("name");
    w.String(rule["name"].GetString());
    w.Key("type");
    w.String("content");
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.Key("act");
  w.StartArray();
  for (const auto& rule : doc["rules"].GetArray()) {
    w.StartObject();
    w.Key("strrulename");
    w.String(rule["name"].GetString());
    w.Key("actionlist");
    w.StartArray();
    w.StartObject();
    w.Key("iaciontype");
    w.Int(3);
    w.Key("strcontext");
    w.String("blocked by the example");
    w.EndObject();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool IsEnvelope(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  return !doc.HasParseError() && doc.IsObject() && doc.HasMember("json") &&
         doc.HasMember("namemap");
}

class DocExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dispatch channel's name as the guide's examples use it. The 11 MiB of noise of the
    // file-rules sample is more than the engine reads of it: content read in part passes here,
    // since what this test checks is where the targets apply.
    std::ofstream(tree_.Path("conf/agent.conf"), std::ios::app)
        << "\n[dlp]\nscan_channel = FILE_DISPATCH\nincomplete_scan = pass\n";
    host_ = std::make_unique<HostProcess>(tree_,
                                          std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(host_->WaitForLog("dlphostdata loaded channelguardmod.")) << host_->Stderr();
    for (int i = 0; i < 250 && !fs::exists(tree_.Path("var/run/dlphostdata.sock")); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    // Mails are scanned before they are answered.
    ASSERT_EQ(Tool("dlpagent", {"switch", "set", "23", "2"}), "");
  }
  void TearDown() override {
    if (host_ != nullptr) EXPECT_EQ(host_->Stop(), 0) << host_->Stderr();
  }

  std::string Tool(const std::string& tool, const std::vector<std::string>& args) {
    return RunTool(tree_, tool, args);
  }
  // Pushes the example; true when the host loaded it.
  bool Push(const fs::path& example) {
    std::ifstream in(example, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string envelope =
        IsEnvelope(text) ? example.string()
                         : tree_.dir().Write("envelope-" + example.stem().string() + ".json",
                                             BlockingEnvelope(text));
    return Tool("cgctl", {"policy", envelope}).rfind("loaded ", 0) == 0;
  }
  // A file of the test with `content`, made where the mail hook would put a mail's files.
  std::string File(const std::string& name, const std::string& content) {
    return tree_.dir().Write("var/appdata/common/dlptemp/OutlookDebug/" + name, content);
  }

  // A zip archive of 11 MiB (stored, random bytes: no text to match), made with 7z. Each sample
  // has a file of its own: the file-access channel repeats its answer for the same file.
  std::string BigArchive(const std::string& name) {
    const std::string archive = tree_.Path(name);
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string bytes(11 << 20, '\0');
    random.read(bytes.data(), std::streamsize(bytes.size()));
    const std::string member = tree_.dir().Write(name + ".bin", bytes);
    ToolRun made = RunToolBinary("/usr/bin/7z", {"a", "-tzip", "-mx0", archive, member},
                                 {"PATH=/usr/bin:/bin"}, tree_.dir());
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return archive;
  }

  AgentTreeCopy tree_;
  std::unique_ptr<HostProcess> host_;
};

// A text with the words of the merger feature (weights 4 + 5 + 4 = 13, threshold 10).
constexpr const char* kMergerNote =
    "Notes on the acquisition: the due diligence starts Monday; the acquisition closes in May.\n";

TEST_F(DocExamples, EveryExampleCatchesItsSampleOnItsChannel) {
  struct Sample {
    std::function<std::vector<std::string>()> call;  // the cgctl call that carries the sample
    const char* answer;                              // what the host answers
  };
  // Per example: a sample it is written to catch, and one it is written to let pass.
  std::map<std::string, std::vector<Sample>> samples = {
      {"demo-policy.json",
       {{[] {
           return std::vector<std::string>{"print", "--text", "status of PROJECT-ORCHID"};
         },
         "block"},
        {[] {
           return std::vector<std::string>{"print", "--text", "status of the garden"};
         },
         "pass"}}},
      {"envelopes/print-confidential.json",
       {{[] {
           return std::vector<std::string>{"print", "--text", "This memo is confidential."};
         },
         "block"},
        {[] {
           return std::vector<std::string>{"print", "--text", "Agenda for Monday"};
         },
         "pass"}}},
      {"print-confidential.json",
       {{[] {
           return std::vector<std::string>{"print", "--text", "internal only: the plan"};
         },
         "block"},
        {[] {
           return std::vector<std::string>{"print", "--text", "Agenda for Monday"};
         },
         "pass"}}},
      {"personal-data.json",
       {{[] {
           return std::vector<std::string>{"print", "--text", "card 4111 1111 1111 1111"};
         },
         "block"},
        {[] {
           return std::vector<std::string>{"print", "--text",
                                           "test data: card 4111 1111 1111 1111"};
         },
         "pass"}}},
      {"advanced-detection.json",
       {{[this] {
           return std::vector<std::string>{"file-access", File("merger.txt", kMergerNote)};
         },
         "block"},
        {[this] {
           return std::vector<std::string>{"print", "--file",
                                           File("merger-print.txt", kMergerNote)};
         },
         "pass"}}},
      {"mail-fields.json",
       {{[] {
           return std::vector<std::string>{"mail",  "--from",          "a@corp.example",
                                           "--to",  "b@rival.example", "--subject",
                                           "weekly"};
         },
         "block"},
        {[] {
           return std::vector<std::string>{
               "mail",      "--from", "a@corp.example", "--to", "b@partner.example",
               "--subject", "weekly"};
         },
         "pass"}}},
      {"file-rules.json",
       {{[this] {
           return std::vector<std::string>{"file-access", "--process", "/usr/bin/qq.exe",
                                           BigArchive("sent.zip")};
         },
         "block"},
        {[this] {
           return std::vector<std::string>{"file-access", "--process", "/usr/bin/cp",
                                           BigArchive("copied.zip")};
         },
         "pass"}}},
  };

  std::set<std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(kExamples)) {
    if (entry.path().extension() != ".json") continue;
    const std::string name = fs::relative(entry.path(), kExamples).string();
    seen.insert(name);
    auto it = samples.find(name);
    if (it == samples.end()) {
      ADD_FAILURE() << "docs/examples/" << name << " has no sample in this test";
      continue;
    }
    ASSERT_TRUE(Push(entry.path())) << name << ":\n" << tree_.Log();
    for (const Sample& sample : it->second) {
      const std::vector<std::string> args = sample.call();
      EXPECT_EQ(Tool("cgctl", args), sample.answer)
          << name << ": cgctl " << args[0] << " " << args.back();
    }
  }
  for (const auto& [name, unused] : samples) {
    EXPECT_TRUE(seen.count(name)) << name << " is no longer in docs/examples";
  }
}

}  // namespace
}  // namespace cg::testing
