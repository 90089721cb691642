#include "AgentPaths.h"

#include "AgentTree.h"
#include "platform/Paths.h"

namespace korbase {
namespace {

// Any function of this library tells the loader which object to look up.
void Anchor() {}

AgentPaths Discover() {
  AgentTree tree = DiscoverAgentTree(LoadedObjectFolder(reinterpret_cast<const void*>(&Anchor)));
  AgentPaths p;
  p.root = tree.root;
  p.configDir = tree.configDir;
  p.stateDir = tree.stateDir;
  p.logDir = tree.logDir;
  p.configFile = cg::platform::JoinPath(p.configDir, "agent.conf");
  p.recordFile = cg::platform::JoinPath(p.stateDir, "framework/received.jsonl");
  p.spoolDir = cg::platform::JoinPath(p.stateDir, "spool/incidents");
  p.noticeLog = cg::platform::JoinPath(p.logDir, "notices.log");
  return p;
}

}  // namespace

const AgentPaths& Paths() {
  static const AgentPaths paths = Discover();
  return paths;
}

}  // namespace korbase
