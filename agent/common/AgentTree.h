// Where an agent library finds the agent tree it belongs to, and the tree's configuration file.
//
// The agent root is $CG_AGENT_ROOT when it is set, else a folder the library works out from where
// it was loaded (KORBase.so sits in the root, ReportCourier.so two folders below it). The state
// and log folders follow the platform configuration (ROOT/conf/platform.conf, defaults ROOT/var and
// ROOT/var/log) when the platform's agent root is the same tree; a library used from another tree
// keeps ROOT/var and ROOT/var/log. Paths carry no final separator. Thread-safe.
#ifndef KORBASE_AGENTTREE_H_
#define KORBASE_AGENTTREE_H_

#include <string>

#include "IniFile.h"

namespace korbase {

struct AgentTree {
  std::string root;
  std::string configDir;  // ROOT/conf
  std::string stateDir;
  std::string logDir;
};

// The folder (resolved, no final separator) of the loaded object that holds `symbol`; "" when
// the loader does not know it.
std::string LoadedObjectFolder(const void* symbol);

// The folder `levels` components above `folder` ("" stays "").
std::string FolderAbove(std::string folder, int levels);

// The tree for a library whose own guess of the root is `fallbackRoot`.
AgentTree DiscoverAgentTree(const std::string& fallbackRoot);

// The common configuration ROOT/conf/agent.conf as read now: empty when it is missing, cannot be
// read or is larger than 1 MiB.
IniSections ReadAgentConf(const AgentTree& tree);

// A value of the configuration, or `fallback` when absent.
std::string IniValue(const IniSections& ini, const std::string& section, const std::string& key,
                     const std::string& fallback = "");
// A value read as a base-10 number within [min, max], or `fallback` when absent or not such a
// number.
long long IniNumber(const IniSections& ini, const std::string& section, const std::string& key,
                    long long fallback, long long min, long long max);

}  // namespace korbase

#endif  // KORBASE_AGENTTREE_H_
