// The module's log: lines go to the framework logger bound at start-up. A line is composed as
// UTF-16 and dropped when it is empty or when no logger is bound. Levels: 30 routine events and
// outcomes, 35 failures. Thread-safe.
#ifndef CG_SUPPORT_LOG_H_
#define CG_SUPPORT_LOG_H_

#include <functional>
#include <string>
#include <string_view>

namespace cg {

inline constexpr int kLogRoutine = 30;
inline constexpr int kLogFailure = 35;

void LogLine(int level, std::u16string_view line);
// The same for a UTF-8 line.
void LogLine(int level, std::string_view utf8Line);

// Binds the framework logger of "module.base": registers the module name, passes the settings
// record, sets the threshold. Answers false when the framework or its logger is missing; lines are
// then dropped.
bool BindFrameworkLogger();
// Lets go of the logger (library detach); later lines are dropped.
// REQUIRES: no other thread of the module logs any more.
void UnbindFrameworkLogger();
bool LoggerBound();

// Texts the policy protects (messages, policies) are logged in full only while the registry's
// "DlpDebug" value asks for debug output; otherwise as their length and a SHA-256 prefix. Set at
// attach; thread-safe.
void SetLogProtectedTextsInFull(bool full);
bool LogProtectedTextsInFull();
// What a log line shows of `utf8Text`: the text itself, or "N bytes, sha256 PREFIX".
std::string ProtectedTextForLog(std::string_view utf8Text);

// Tests see every line that would reach a bound logger (and lines are kept even when no framework
// is loaded). Pass an empty function to stop.
void SetLogSinkForTesting(std::function<void(int level, std::u16string_view line)> sink);

}  // namespace cg

#endif  // CG_SUPPORT_LOG_H_
