#include "policy/PolicyStore.h"

#include <sys/stat.h>

#include "platform/Module.h"
#include "platform/Paths.h"
#include "policystate/PolicyEnvelope.h"

namespace cg {
namespace {

constexpr size_t kMinContentPolicyLength = 60;
using PFuncInitConf = int (*)();

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Lets EngineConfAid.so, which sits where the "conf" folder sits, prepare the configuration.
bool PrepareEngineConfiguration(const std::string& folder, const std::string& configFile) {
  // The last "conf" of the folder is its own name; an earlier one may belong to a parent folder.
  size_t pos = folder.rfind("conf");
  if (pos == std::string::npos) return false;
  std::string library = configFile.substr(0, pos) + "EngineConfAid.so";
  // Loaded once and never unloaded: the engine may keep using what it prepared.
  cg::Result<platform::ModuleHandle> module = platform::LoadModule(library);
  if (!module.ok()) return false;
  auto initConf = reinterpret_cast<PFuncInitConf>(platform::GetModuleSymbol(*module, "InitConf"));
  return initConf != nullptr && initConf() == 1;
}

}  // namespace

Status PolicyStore::Load(const std::string& policyText, vndlp::wrapper::PFuncScanAfter scanAfter,
                         vndlp::wrapper::PFuncScanCompleted scanCompleted,
                         const std::string& configFolder) {
  const std::string configFile = configFolder + "vndlp.conf";
  if (!FileExists(configFile) && !PrepareEngineConfiguration(configFolder, configFile)) {
    return Status::Unavailable("the engine configuration " + configFile +
                               " is missing and cannot be prepared");
  }
  if (configFolder.empty() || configFolder.back() != platform::kPathSeparator) {
    return Status::InvalidArgument("the engine configuration folder lacks its final separator");
  }

  // A push that does not parse keeps the policy in force: an envelope with a fault would
  // otherwise leave no engine, and every channel would pass by the hooks' default.
  Result<PolicyEnvelope> parsed = ParsePolicyEnvelope(policyText);
  if (!parsed.ok()) return parsed.status();
  PolicyEnvelope& envelope = *parsed;

  std::shared_ptr<CPolicyEngine> engine;
  if (envelope.contentPolicy.size() > kMinContentPolicyLength) {
    engine = std::make_shared<CPolicyEngine>(envelope.contentPolicy, configFolder, scanAfter,
                                             scanCompleted);
    if (!engine->IsValid()) {
      return Status::InvalidArgument("the content policy does not compile: " + engine->Error());
    }
  }
  auto nameMap = std::make_shared<const NameMap>(std::move(envelope.nameMap));
  auto ruleActions = std::make_shared<const RuleActionList>(std::move(envelope.ruleActions));

  std::shared_ptr<CPolicyEngine> previous;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    previous = std::move(m_pEngine);  // freed outside the lock if this was its last holder
    m_pEngine = std::move(engine);
    m_pNameMap = std::move(nameMap);
    m_pRuleActions = std::move(ruleActions);
  }
  return Status::Ok();
}

std::shared_ptr<CPolicyEngine> PolicyStore::GetEngine() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pEngine;
}

void PolicyStore::GetActionsAndNames(std::shared_ptr<const NameMap>* nameMap,
                                     std::shared_ptr<const RuleActionList>* ruleActions) const {
  std::lock_guard<std::mutex> lock(m_lock);
  *nameMap = m_pNameMap;
  *ruleActions = m_pRuleActions;
}

}  // namespace cg
