#include "ProcessObjects.h"

#include <mutex>

#include "AgentPaths.h"
#include "LogSink.h"
#include "Objects.h"

namespace korbase {
namespace {

class CProcessObjects {
 public:
  // Static objects are destroyed in the reverse order of their construction: what the
  // notification thread uses is made here, so it outlives this object and the thread.
  CProcessObjects() { PrepareFrameworkLog(); }

  ~CProcessObjects() {
    Base::SmartPtr<CCommonConfig> config;
    Base::SmartPtr<CPopWinManager> manager;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finalised = true;
      config = std::move(m_config);
      manager = std::move(m_popWinManager);
    }
    // The thread runs this library's code: it must end before the code is unmapped.
    if (config) config->Shutdown();
  }

  Base::SmartPtr<CCommonConfig> CommonConfig() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finalised) return {};
    if (!m_config) {
      m_config = Base::SmartPtr<CCommonConfig>(
          new CCommonConfig(std::make_shared<CConfigStore>(Paths().configFile)));
    }
    return m_config;
  }

  Base::SmartPtr<CPopWinManager> PopWinManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finalised) return {};
    if (!m_popWinManager) {
      m_popWinManager = Base::SmartPtr<CPopWinManager>(new CPopWinManager(Paths().recordFile));
    }
    return m_popWinManager;
  }

 private:
  std::mutex m_mutex;
  bool m_finalised = false;
  Base::SmartPtr<CCommonConfig> m_config;
  Base::SmartPtr<CPopWinManager> m_popWinManager;
};

// A namespace-scope object, destroyed when the library is unloaded or the process ends.
CProcessObjects g_objects;

}  // namespace

Base::SmartPtr<CCommonConfig> SharedCommonConfig() { return g_objects.CommonConfig(); }
Base::SmartPtr<CPopWinManager> SharedPopWinManager() { return g_objects.PopWinManager(); }

}  // namespace korbase
