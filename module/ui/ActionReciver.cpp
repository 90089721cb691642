/*
 * Turns one reported popup action into two lines of text and writes them to standard output.
 * OnAction builds the text with FormatAction before it takes its lock, which covers only the write
 * and the flush, so the lines of two threads do not mix.
 */
#include "ui/ActionReciver.h"

#include <cstdio>
#include <mutex>

namespace cg {

std::string CActionReciver::FormatAction(uint32_t number, uint32_t actionType, uint32_t windowId,
                                         const char* key) {
  // The full-width comma in code page 936, as the agent's console expects.
  std::string out = "Result:windowId=" + std::to_string(windowId) + "\xA3\xAC" +
                    "key=" + (key != nullptr ? key : "") + "\n";
  const std::string n = std::to_string(number);
  // Any type other than 0 to 4 is printed as a signed number: 0xFFFFFFFF with number 7 gives
  // "Result:PopWin Action Type=-1 Num=7".
  switch (actionType) {
    case 0: out += "Result:PopWin error,error code" + n; break;
    case 1: out += "Result:PopWin Close num=" + n; break;
    case 2: out += "Result:PopWin click button " + n; break;
    case 3: out += "Result:PopWin click text button" + n; break;
    case 4: out += "Result:PopWin Check checkbox" + n; break;
    default:
      out += "Result:PopWin Action Type=" + std::to_string(int32_t(actionType)) + " Num=" + n;
      break;
  }
  return out + "\n";
}

void CActionReciver::OnAction(uint32_t number, uint32_t actionType, uint32_t windowId,
                              const char* key) {
  static std::mutex mutex;
  std::string text = FormatAction(number, actionType, windowId, key);
  std::lock_guard<std::mutex> lock(mutex);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace cg
