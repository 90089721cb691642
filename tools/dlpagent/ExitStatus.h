// The exit statuses of dlpagent, one table for every command group. `dlpagent --help` and the
// groups' help texts describe them to the user.
#ifndef CG_TOOLS_DLPAGENT_EXITSTATUS_H_
#define CG_TOOLS_DLPAGENT_EXITSTATUS_H_

namespace cg::dlpagent {

enum ExitStatus : int {
  kDone = 0,  // the command did what it says
  kFailed =
      1,  // it could not: a file, the spool, a block or the database refused (reason on stderr)
  kUsage = 2,  // the command line was wrong; nothing was changed

  // scan answers what it found rather than done / failed:
  kScanClean = 0,      // no file matched (with --compare: no file's outcome changed)
  kScanHit = 1,        // at least one file matched (changed)
  kScanError = 2,      // a file, the policy or the command line could not be used
  kInterrupted = 130,  // stopped by Ctrl-C (128 + SIGINT, as a shell reports it)
};

}  // namespace cg::dlpagent

#endif  // CG_TOOLS_DLPAGENT_EXITSTATUS_H_
