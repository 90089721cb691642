// Notices for the user leave as a popup message to the agent's notice plug-in, posted off the
// command's thread so that the command never waits for the agent.
//
// A post may take seconds (the desktop's notifier runs while it shows), so no notice may wait
// behind another: each goes to a poster thread that is idle, or to a new one when all are busy,
// as a thread of its own per notice would. Posters stay once started, so a notice costs a wake-up
// rather than the start of a thread. They end before the library's code goes: at the module's
// detach, or at the library's unload or the process's exit, each finishing the notices given to
// it first.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "incident/Reporting.h"
#include "support/Framework.h"
#include "support/Log.h"
#include "support/TextEncoding.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace cg {
namespace {

void PostNow(const std::string& body) {
  NSFRAMEWORK::SimpleString answer;
  NSFRAMEWORK::SimpleString message(u"internal init pointer failed");
  Base::KORRESULT code = -1;
  auto external = GetModuleInterface<NSFRAMEWORK::IFrameworkExternal>(
      kModuleFrameworkExternal, NSFRAMEWORK::IID_IFrameworkExternal);
  if (external) {
    message.Clear();
    code = external->PostPluginMessage("dlpplugin.ext", "kor_edlp_msg_popwnd", body.c_str(),
                                       &answer, &message);
  }
  if (code == 0) {
    LogLine(kLogFailure,
            std::u16string_view(u"[dlp][channelguard][base] post popwindow msg success."));
  } else {
    LogLine(kLogFailure, "[dlp][channelguard][base] post popwindow msg failed, code=" +
                             std::to_string(code) + ", msg=" + Utf16ToUtf8(message.str()));
  }
}

class NoticePosters;
// Set once the posters exist: stopping what was never started starts nothing.
std::atomic<NoticePosters*> g_made{nullptr};

class NoticePosters {
 public:
  // Lives until the process ends; its posters are stopped by StopAll (or at unload, below).
  static NoticePosters& Instance() {
    static NoticePosters* posters = [] {
      auto* made = new NoticePosters();
#if defined(__SANITIZE_ADDRESS__)
      __lsan_ignore_object(made);  // kept on purpose, not lost
#endif
      g_made.store(made);
      return made;
    }();
    // Made after the object: destroyed first at unload or exit, while the object still stands.
    static StopAtUnload stopper{posters};
    return *posters;
  }

  // False when no poster could take the notice.
  bool Post(std::string body) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) {
      // Posters have ended (the module detached): the notice still goes, on a thread of its own.
      lock.unlock();
      try {
        std::thread(PostNow, std::move(body)).detach();
      } catch (const std::system_error&) {
        return false;
      }
      return true;
    }
    m_queue.push_back(std::move(body));
    if (m_idle >= m_queue.size()) {
      m_wake.notify_one();
      return true;
    }
    try {
      m_posters.emplace_back(&NoticePosters::Run, this);
    } catch (const std::system_error&) {
      // No thread to be had: a busy poster takes the notice when it is free, if there is one.
      if (!m_posters.empty()) return true;
      m_queue.pop_back();
      return false;
    }
    return true;
  }

  // Lets every poster finish the notices given to it and end. Later notices go on threads of
  // their own.
  void StopAll() {
    std::vector<std::thread> posters;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped = true;
      posters.swap(m_posters);
    }
    m_wake.notify_all();
    for (std::thread& poster : posters) {
      if (poster.joinable()) poster.join();
    }
  }

 private:
  struct StopAtUnload {
    NoticePosters* posters;
    ~StopAtUnload() { posters->StopAll(); }
  };

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      while (m_queue.empty() && !m_stopped) {
        ++m_idle;
        m_wake.wait(lock);
        --m_idle;
      }
      if (m_queue.empty()) return;  // stopped, and nothing left to post
      std::string body = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      PostNow(body);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::string> m_queue;
  std::vector<std::thread> m_posters;
  size_t m_idle = 0;
  bool m_stopped = false;
};

}  // namespace

bool PostPopupMessage(const char* first, const char* body, int32_t number) {
  (void)first;
  (void)number;
  auto settings = GetModuleInterface<Base::ISettingQuery>(kModuleBase, Base::IID_ISettingQuery);
  if (!settings) return false;
  if (settings->QuerySetting(Base::kSettingPopupsWanted) == 0) {
    LogLine(kLogRoutine,
            std::u16string_view(
                u"[dlp][channelguard][base] halden does not recommend pop-up windows."));
    return false;
  }
  // The poster owns its copy of the body.
  return NoticePosters::Instance().Post(std::string(body != nullptr ? body : ""));
}

void StopPostingNotices() {
  if (NoticePosters* posters = g_made.load()) posters->StopAll();
}

}  // namespace cg
