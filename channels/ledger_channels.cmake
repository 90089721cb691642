# The channels that consult the send-count ledger or stand beside it: file access and burning,
# instant messaging.
list(APPEND CG_CONTROLLER_SOURCES FileAccessCtrl.cpp FileAccessScanJob.cpp IMControl.cpp)
list(APPEND CG_CONTROLLER_LIBS cg_ledger cg_archive)
