// The command groups of dlpagent, the agent-side administration tool. Each group lives in a file
// of its own, takes the arguments after its name and answers the process exit status of
// ExitStatus.h (0 done, 1 failed, 2 usage error). A new group is one line here and one in
// main.cpp's table.
#ifndef CG_TOOLS_DLPAGENT_COMMANDS_H_
#define CG_TOOLS_DLPAGENT_COMMANDS_H_

#include <string>
#include <vector>

namespace cg::dlpagent {

using Args = std::vector<std::string>;  // the arguments after the group's name

int RunSections(const Args& args);      // switch and settings sections in shared memory
int RunSwitch(const Args& args);        // the switch block, field by field
int RunSettings(const Args& args);      // the settings block, field by field
int RunGrants(const Args& args);        // released files (send-count grants)
int RunIncidents(const Args& args);     // the incident spool
int RunPopups(const Args& args);        // scripted answers of the popup windows
int RunFingerprints(const Args& args);  // sample documents of file-fingerprint rules
int RunEdm(const Args& args);           // protected records of database-fingerprint rules
int RunNotifier(const Args& args);      // the per-user notifier of the popup windows
int RunScan(const Args& args);          // files scanned here with a policy, before it is enforced
int RunUsb(const Args& args);           // the guarded view of removable volumes
int RunPolicy(const Args& args);        // the host's policy status
int RunPrint(const Args& args);         // guarded CUPS print queues
int RunCache(const Args& args);         // the host's verdict cache

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_COMMANDS_H_
