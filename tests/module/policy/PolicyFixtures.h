// Envelopes and engines for the policy tests.
#ifndef CG_TESTS_POLICY_POLICYFIXTURES_H_
#define CG_TESTS_POLICY_POLICYFIXTURES_H_

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace cg::testing {

// A policy envelope around `contentPolicy`, with extra "namemap" and "act" JSON arrays.
inline std::string Envelope(const std::string& contentPolicy, const std::string& namemap = "[]",
                            const std::string& act = "[]") {
  rapidjson::StringBuffer quoted;
  rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
  writer.String(contentPolicy.c_str(), rapidjson::SizeType(contentPolicy.size()));
  return "{\"namemap\":" + namemap + ",\"act\":" + act + ",\"json\":" + quoted.GetString() +
         ",\"jsonidentity\":\"\"}";
}

// A print policy: keyword rule r_secret ("secret"), regex rule r_code ("PRJ-\d{4}"), a combination
// c_leak = r_secret & !r_release (r_release: keyword "released"), targets on the PRINT channel.
inline const char* kPrintPolicy = R"({
  "version": 1,
  "rules": [
    {"name": "r_secret", "type": "keyword", "keywords": ["secret"]},
    {"name": "r_release", "type": "keyword", "keywords": ["released"]},
    {"name": "r_code", "type": "regex", "patterns": ["PRJ-\\d{4}"]}
  ],
  "combinations": [{"name": "c_leak", "expression": "r_secret & !r_release"}],
  "targets": [
    {"name": "t_leak", "severity": 3, "channels": ["PRINT"], "condition": "c_leak"},
    {"name": "t_code", "severity": 2, "channels": ["PRINT"], "condition": "r_code"}
  ]
})";

}  // namespace cg::testing

#endif  // CG_TESTS_POLICY_POLICYFIXTURES_H_
