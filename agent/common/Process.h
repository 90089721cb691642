// Running a helper program of the desktop session (notify-send, zenity) from an agent library.
//
// The program is started with posix_spawnp and an argument vector, never through a shell, so a
// text from outside (a notice, a file name) is one argument whatever it holds. Its standard input
// is /dev/null, its standard error is discarded, its standard output is read (up to a bound).
// Thread-safe; the caller's thread waits for the program.
#ifndef KORBASE_PROCESS_H_
#define KORBASE_PROCESS_H_

#include <string>
#include <vector>

namespace korbase {

struct ProgramResult {
  bool started = false;
  bool timedOut = false;   // the program was killed after the timeout
  bool cancelled = false;  // the program was ended because `cancelFd` became readable
  int exitCode = -1;       // its exit status when it exited; -1 otherwise
  std::string output;      // its standard output, at most the bound asked for
};

// Runs argv[0] (looked up on PATH) with `argv` and waits at most `timeoutMs` milliseconds. When
// `cancelFd` (if not -1) becomes readable or hangs up, the program is ended (SIGTERM, SIGKILL a
// moment later) and the call returns.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs, size_t maxOutput,
                         int cancelFd = -1);

// True when a graphical session is reachable: $DISPLAY or $WAYLAND_DISPLAY is set and not empty.
bool DesktopSessionPresent();
// True when `name` is an executable file in a folder of $PATH.
bool ProgramOnPath(const std::string& name);

}  // namespace korbase

#endif  // KORBASE_PROCESS_H_
