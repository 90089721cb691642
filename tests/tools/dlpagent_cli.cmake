# dlpagent's command line: help, version, usage errors, --json listings, unreadable state.
cg_test(dlpagent_command_line_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlpagent_command_line_test.cpp
  LIBS cg_incident_spool cg_rapidjson)
target_compile_definitions(dlpagent_command_line_test PRIVATE DLPAGENT_BINARY="$<TARGET_FILE:dlpagent>"
  CG_VERSION="${PROJECT_VERSION}")
add_dependencies(dlpagent_command_line_test dlpagent)
