// CScriptedAnswers: the queue of prepared answers for the popup windows, for tests and for agents
// without an interactive user. The queue is the file STATE/popup/scripted.jsonl, one JSON object
// per line:
//
//   {"window_type":2,"answer":{"res":"1","reason":"approved by the test"}}
//   {"window_type":3,"answer":{"action":1,"password":"secret"}}
//
// A window of type N takes (and removes) the first line whose "window_type" is N; lines of other
// types stay in their order. `dlpagent popup script` appends, `dlpagent popup list` and `clear`
// read and empty the queue.
//
// Every change rewrites the whole file under an exclusive lock (flock on STATE/popup/.lock) to a
// temporary name, flushes it and renames it over the queue, so readers in other processes see the
// old or the new queue, never a mix, and two windows never take the same answer. The folder is
// made with mode 0700 and the files with 0600 (answers of password windows hold passwords). The
// queue is at most 1 MiB and an answer at most 64 KiB; lines that are not such objects are kept
// but never taken.
#ifndef NOTICEWINUI_SCRIPTEDANSWERS_H_
#define NOTICEWINUI_SCRIPTEDANSWERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

namespace noticewinui {

inline constexpr size_t kMaxScriptBytes = 1024 * 1024;
inline constexpr size_t kMaxAnswerBytes = 64 * 1024;

struct ScriptedAnswer {
  int windowType = 0;
  std::string answer;  // compact JSON object text
};

class CScriptedAnswers {
 public:
  // `folder`: STATE/popup.
  explicit CScriptedAnswers(std::string folder);

  // Appends an answer for windows of `windowType`. `answerJson` must be one JSON object. Answers
  // invalid argument for a bad answer (too long, not an object), limit exceeded for a full queue,
  // an I/O error for a file that cannot be written.
  cg::Status Append(int windowType, std::string_view answerJson);
  // Takes the first answer for `windowType`; nothing when there is none.
  std::optional<std::string> Take(int windowType);
  // The queue in order.
  std::vector<ScriptedAnswer> List() const;
  // Empties the queue.
  cg::Status Clear();

  std::string QueueFile() const;

 private:
  // Runs change(&lines, &changed) on the queue under its lock; writes it back when changed.
  template <class Change>
  cg::Status Rewrite(Change change);

  std::string m_folder;
};

}  // namespace noticewinui

#endif  // NOTICEWINUI_SCRIPTEDANSWERS_H_
