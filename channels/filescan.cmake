# The file-dispatch channel (command 7), with its encrypted-archive inspector.
list(APPEND CG_CONTROLLER_SOURCES FileScanCtrl.cpp)
list(APPEND CG_CONTROLLER_LIBS cg_archive)
