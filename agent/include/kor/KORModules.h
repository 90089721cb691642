// Interfaces of the framework's modules and of its other roots. The order of the virtual
// functions is the slot order (ISmartUnknown holds slots 0-2). Texts are UTF-16 unless a parameter
// says otherwise; results are 0 for success or a KORRESULT error code.
#ifndef KOR_KORMODULES_H_
#define KOR_KORMODULES_H_

#include <cstdint>

#include "kor/KORBase.h"

namespace Base {

// ---- module.base --------------------------------------------------------------------------------

// 68f7e655-0361-40b6-8846-f140043aa417
inline constexpr KORGUID IID_ILogger =
    MakeKORGUID(0x68f7e655, 0x0361, 0x40b6, 0x88, 0x46, 0xf1, 0x40, 0x04, 0x3a, 0xa4, 0x17);

// The settings record of the logger: four 32-bit words in this order.
struct LoggerSettings {
  uint32_t reserved;     // 0
  uint32_t flags;        // bit 1: write to the log file; bit 2: timestamp; bit 4: level word
  uint32_t keepFiles;    // rotated files kept
  uint32_t maxFileSize;  // bytes before the file rotates
};
inline constexpr uint32_t kLogToFile = 1, kLogTimestamp = 2, kLogLevelWord = 4;

// Levels: 30 routine events, 35 failures. Lines below the threshold and empty lines are dropped.
// Thread-safe.
class ILogger : public ISmartUnknown {
 public:
  virtual KORRESULT RegisterName(const char16_t* moduleName, int32_t flags) = 0;  // slot 3
  virtual int32_t GetThreshold() = 0;                                             // slot 4
  virtual KORRESULT SetThreshold(int32_t level) = 0;                              // slot 5
  virtual KORRESULT SetSettings(const LoggerSettings* settings) = 0;              // slot 6
  virtual KORRESULT Log(const char16_t* line, int32_t level) = 0;                 // slot 7
};

// be29ae26-d1f3-4e58-843d-5d0a485dfe24
inline constexpr KORGUID IID_IPathService =
    MakeKORGUID(0xbe29ae26, 0xd1f3, 0x4e58, 0x84, 0x3d, 0x5d, 0x0a, 0x48, 0x5d, 0xfe, 0x24);

inline constexpr uint32_t kPathAgentFolder =
    0x200002;  // the agent's folder, with a final separator
inline constexpr uint32_t kPathConfigFolder = 0x200003;  // DIR/conf/
inline constexpr uint32_t kPathStateFolder = 0x200004;  // DIR/var/ (or the configured state folder)

class IPathService : public ISmartUnknown {
 public:
  // slot 3: the path of a file name relative to the agent's folder.
  virtual KORRESULT ResolvePath(const char16_t* relative, NSFRAMEWORK::SimpleString* out) = 0;
  // slot 4: a folder by id (kPath*), with a final separator; flags 0.
  virtual KORRESULT GetFolder(uint32_t folderId, uint32_t flags,
                              NSFRAMEWORK::SimpleString* out) = 0;
};

// {5B3C7E21-4F0A-4C61-9E58-2D7A1C0B9E31}: agent settings by number.
inline constexpr KORGUID IID_ISettingQuery =
    MakeKORGUID(0x5B3C7E21, 0x4F0A, 0x4C61, 0x9E, 0x58, 0x2D, 0x7A, 0x1C, 0x0B, 0x9E, 0x31);

inline constexpr uint32_t kSettingPopupsWanted =
    66562;  // 0x10402: 0 means pop-up windows are not wanted

class ISettingQuery : public ISmartUnknown {
 public:
  // slot 3: the value of a numbered setting (0 when the setting is unknown).
  virtual int32_t QuerySetting(uint32_t settingId) = 0;
};

}  // namespace Base

// ---- module.commonconfig ------------------------------------------------------------------------

namespace NsCommonConfig {

using Base::KORGUID;
using Base::KORRESULT;

// {354CBEBD-BD02-4C66-9ACA-C054D329083F}
inline constexpr KORGUID IID_IEventObserver =
    Base::MakeKORGUID(0x354CBEBD, 0xBD02, 0x4C66, 0x9A, 0xCA, 0xC0, 0x54, 0xD3, 0x29, 0x08, 0x3F);

// Receives change notifications, on the framework's notification thread.
class IEventObserver : public Base::ISmartUnknown {
 public:
  // slot 3: `key` changed (its new value may be read from the section); answers 0.
  virtual int32_t OnChange(const char16_t* key, uint32_t reserved) = 0;
};

// {8E1F2A64-3B7D-4E0C-A5D1-6C2B9F4E7A10}: one section of the common configuration.
inline constexpr KORGUID IID_IConfigSection =
    Base::MakeKORGUID(0x8E1F2A64, 0x3B7D, 0x4E0C, 0xA5, 0xD1, 0x6C, 0x2B, 0x9F, 0x4E, 0x7A, 0x10);

// Reads are thread-safe and always see the file's latest content.
class IConfigSection : public Base::ISmartUnknown {
 public:
  // slot 3: the text value of key, or `defaultValue` when absent.
  virtual KORRESULT GetString(const char16_t* key, const char16_t* defaultValue,
                              NSFRAMEWORK::SimpleString* out) = 0;
  // slot 4: the value of key as a base-10 64-bit integer, or `defaultValue` when absent or not a
  // number.
  virtual int64_t GetInt64(const char16_t* key, int64_t defaultValue) = 0;
  // slot 5: the value as a 32-bit integer, same rules.
  virtual int32_t GetInt32(const char16_t* key, int32_t defaultValue) = 0;
};

// {C4A9D0E3-71B2-4F86-8D3E-0B5F6A7C9D12}: the change-event source of the configuration.
inline constexpr KORGUID IID_IConfigEventSource =
    Base::MakeKORGUID(0xC4A9D0E3, 0x71B2, 0x4F86, 0x8D, 0x3E, 0x0B, 0x5F, 0x6A, 0x7C, 0x9D, 0x12);

class IConfigEventSource : public Base::ISmartUnknown {
 public:
  // slot 3: starts watching the configuration file (idempotent).
  virtual KORRESULT Init() = 0;
  // slot 4: calls observer->OnChange(key) whenever the value of `key` (in any section) changes,
  // appears or disappears. The source holds a reference while subscribed.
  virtual KORRESULT Subscribe(const char16_t* key, IEventObserver* observer) = 0;
  // slot 5: ends a subscription.
  virtual KORRESULT Unsubscribe(const char16_t* key, IEventObserver* observer) = 0;
};

// {1D7E5B90-2C48-4A3F-B6E1-9F0D8C7A5B43}: the configuration module's entry object.
inline constexpr KORGUID IID_ICommonConfig =
    Base::MakeKORGUID(0x1D7E5B90, 0x2C48, 0x4A3F, 0xB6, 0xE1, 0x9F, 0x0D, 0x8C, 0x7A, 0x5B, 0x43);

class ICommonConfig : public Base::ISmartUnknown {
 public:
  // slot 3: a new reference to the named section ("base", "dlp", "master", ...) in *out; a section
  // that is not in the file yet is still answered (it reads as empty).
  virtual KORRESULT GetSection(const char16_t* name, IConfigSection** out) = 0;
  // slot 4: a new reference to the change-event source in *out.
  virtual KORRESULT GetEventSource(IConfigEventSource** out) = 0;
};

// The framework's observer base: reference count and query interface for IEventObserver.
template <class T, class Creator = Base::default_object_creator<T>>
class DefaultEventObserverImpl
    : public Base::CKORObjectImpl<T, IEventObserver, IID_IEventObserver, Creator> {};

}  // namespace NsCommonConfig

// ---- module.framework.external ------------------------------------------------------------------

namespace NSFRAMEWORK {

// {E6B2C1A8-5D34-4F97-8A0B-3C1E2D4F6B75}
inline constexpr Base::KORGUID IID_IFrameworkExternal =
    Base::MakeKORGUID(0xE6B2C1A8, 0x5D34, 0x4F97, 0x8A, 0x0B, 0x3C, 0x1E, 0x2D, 0x4F, 0x6B, 0x75);

// Services of the agent for its plug-ins. Each answers a code (0 success) and, on failure, a
// message. Thread-safe.
class IFrameworkExternal : public Base::ISmartUnknown {
 public:
  // slot 3: the value of `key` (narrow, UTF-8) in `section` of the agent's configuration.
  virtual Base::KORRESULT GetKeyValueEx(const char* section, const char* key, SimpleString* value,
                                        SimpleString* message) = 0;
  // slot 4: posts a message to a plug-in: target "dlpplugin.ext", name "kor_edlp_msg_popwnd",
  // body UTF-8 JSON. The plug-in's answer, if any, goes to *answer.
  virtual Base::KORRESULT PostPluginMessage(const char* target, const char* name, const char* body,
                                            SimpleString* answer, SimpleString* message) = 0;
  // slot 5: hands one log (UTF-8 text) of the given type ("data_leakage_prevent") to the agent
  // for upload; flags 0.
  virtual Base::KORRESULT ReportLog(const char* logType, const char* logText, int32_t flags,
                                    SimpleString* message) = 0;
};

}  // namespace NSFRAMEWORK

// ---- module.popwinmgr ---------------------------------------------------------------------------

namespace PopUpWindow {

// {DBBFB776-C90F-41BE-B4F3-3213402392D7}
inline constexpr Base::KORGUID IID_IActionReciver =
    Base::MakeKORGUID(0xDBBFB776, 0xC90F, 0x41BE, 0xB4, 0xF3, 0x32, 0x13, 0x40, 0x23, 0x92, 0xD7);

// Told what the user did with a window the popup manager showed.
class IActionReciver : public Base::ISmartUnknown {
 public:
  // slot 3: `key` is UTF-8.
  virtual void OnAction(uint32_t number, uint32_t actionType, uint32_t windowId,
                        const char* key) = 0;
};

// {7A3E9C15-B842-4D06-9F71-E5C0A2B4D638}
inline constexpr Base::KORGUID IID_IPopWinManager =
    Base::MakeKORGUID(0x7A3E9C15, 0xB842, 0x4D06, 0x9F, 0x71, 0xE5, 0xC0, 0xA2, 0xB4, 0xD6, 0x38);

class IPopWinManager : public Base::ISmartUnknown {
 public:
  // slot 3: shows a window described by `json` (UTF-8); answers its window id in *windowId.
  virtual Base::KORRESULT ShowWindow(const char* json, uint32_t* windowId) = 0;
  // slot 4: reports an action to every registered receiver (used by the agent side and tests).
  virtual Base::KORRESULT NotifyAction(uint32_t number, uint32_t actionType, uint32_t windowId,
                                       const char* key) = 0;
  // slot 5: registers a receiver; the manager holds a reference until it ends or the receiver
  // is unregistered.
  virtual Base::KORRESULT RegisterReceiver(IActionReciver* receiver) = 0;
  // slot 6: drops a registered receiver (a module that unloads before the framework gives its
  // receivers back); KOR_E_INVALIDARG when it was not registered.
  virtual Base::KORRESULT UnregisterReceiver(IActionReciver* receiver) = 0;
};

// Reference count and query interface for IActionReciver.
template <class T, class Creator = Base::default_object_creator<T>>
class defaultActionReciverImpl
    : public Base::CKORObjectImpl<T, IActionReciver, IID_IActionReciver, Creator> {};

}  // namespace PopUpWindow

// ---- other roots --------------------------------------------------------------------------------

namespace Base {

// {F73595D8-C098-4549-ADF9-8042F87AF339}: the win32 root (function resolver). KORBase.so answers
// it too: on this platform both roots live in one library.
inline constexpr KORGUID CLSID_KORWin32Root =
    MakeKORGUID(0xF73595D8, 0xC098, 0x4549, 0xAD, 0xF9, 0x80, 0x42, 0xF8, 0x7A, 0xF3, 0x39);

class IKORWin32Root : public ISmartUnknown {
 public:
  // slot 3: the framework's version number.
  virtual uint32_t GetVersion() = 0;
  // slot 4: the address of `function` of system library `library` (e.g. "Kernel32.dll",
  // "GetTickCount64"), or null when it is not available.
  virtual void* ResolveFunction(const char* library, const char* function) = 0;
};

// {427FB576-CFB6-4786-940D-E1D00E5521BA}: the guard root; nothing of it is used yet.
inline constexpr KORGUID CLSID_GuardBaseRoot =
    MakeKORGUID(0x427FB576, 0xCFB6, 0x4786, 0x94, 0x0D, 0xE1, 0xD0, 0x0E, 0x55, 0x21, 0xBA);

// 0x80070490 (the Windows "element not found"): GetKeyValueEx for a key the section lacks.
inline constexpr KORRESULT KOR_E_NOTFOUND = static_cast<int32_t>(0x80070490u);

}  // namespace Base

#endif  // KOR_KORMODULES_H_
