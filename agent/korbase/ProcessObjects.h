// The framework objects that exist once per process: the common configuration (with its store
// and change-event source) and the popup manager. They are created on first use; the library
// keeps one reference to each until it is unloaded (or the process ends), when the configuration's
// notification thread is stopped and the references are given back. Objects that callers still
// hold stay alive on their own references.
#ifndef KORBASE_PROCESSOBJECTS_H_
#define KORBASE_PROCESSOBJECTS_H_

#include "CommonConfig.h"
#include "PopWinManager.h"

namespace korbase {

// New references to the shared objects; empty once the library is being finalised.
Base::SmartPtr<CCommonConfig> SharedCommonConfig();
Base::SmartPtr<CPopWinManager> SharedPopWinManager();

}  // namespace korbase

#endif  // KORBASE_PROCESSOBJECTS_H_
