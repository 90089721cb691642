/*
 * Adds a "decision" object, built from the collected actions, to the engine's JSON explanation and
 * writes the result as compact JSON. Text that is empty or not a JSON object is returned
 * unchanged.
 */
#include "incident/ExplainedDecision.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "policy/ActionVerdict.h"
#include "support/BoundedJson.h"
#include "support/Log.h"

namespace cg {

std::string ExplanationWithDecision(const std::string& explanation,
                                    const std::list<_DlpActionItem>& chosen) {
  if (explanation.empty()) return explanation;
  rapidjson::Document doc;
  Status parsed = ParseBoundedJson(explanation, &doc);
  if (!parsed.ok() || !doc.IsObject()) {
    LogLine(kLogFailure, "[dlp][channelguard][base] explanation kept without its decision: " +
                             (parsed.ok() ? std::string("not an object") : parsed.message()));
    return explanation;
  }
  auto& alloc = doc.GetAllocator();
  rapidjson::Value actions(rapidjson::kArrayType);
  for (const _DlpActionItem& action : chosen) {
    rapidjson::Value item(rapidjson::kObjectType);
    // Copied into the document's allocator, so the value does not depend on the action's own
    // string.
    item.AddMember("rule", rapidjson::Value(action.strRuleName.c_str(), alloc), alloc);
    item.AddMember("type", action.iActionType, alloc);
    // StringRef stores only the pointer, so the name must stay alive until the document is written
    // below.
    item.AddMember("name", rapidjson::StringRef(ActionTypeName(action.iActionType)), alloc);
    item.AddMember("applied", action.iChosen == 1, alloc);
    actions.PushBack(item, alloc);
  }
  rapidjson::Value decision(rapidjson::kObjectType);
  decision.AddMember("verdict", rapidjson::StringRef(VerdictName(VerdictOfActions(chosen))), alloc);
  decision.AddMember("reason", rapidjson::Value(VerdictReason(chosen).c_str(), alloc), alloc);
  decision.AddMember("actions", actions, alloc);
  // AddMember does not look for an equal name, so an existing "decision" is removed first to avoid
  // having the member twice.
  doc.RemoveMember("decision");
  doc.AddMember("decision", decision, alloc);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace cg
