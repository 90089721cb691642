// Where the framework finds the agent tree.
//
// The agent root is $CG_AGENT_ROOT when it is set, else the folder that holds KORBase.so. The
// configuration folder is ROOT/conf. The state folder and the log folder follow the platform
// configuration (ROOT/conf/platform.conf, defaults ROOT/var and ROOT/var/log) when the platform's
// agent root is the same tree; a KORBase.so used from another tree keeps ROOT/var and
// ROOT/var/log. Paths carry no final separator.
#ifndef KORBASE_AGENTPATHS_H_
#define KORBASE_AGENTPATHS_H_

#include <string>

namespace korbase {

struct AgentPaths {
  std::string root;
  std::string configDir;
  std::string stateDir;
  std::string logDir;
  std::string configFile;  // configDir/agent.conf
  std::string recordFile;  // stateDir/framework/received.jsonl
  std::string spoolDir;    // stateDir/spool/incidents (the incident spool, shared with
                           // ReportCourier.so)
  std::string noticeLog;   // logDir/notices.log
};

// Worked out once per process (on first use); thread-safe. Objects copy what they need when they
// are created, so they stay usable while the library is being finalised.
const AgentPaths& Paths();

}  // namespace korbase

#endif  // KORBASE_AGENTPATHS_H_
