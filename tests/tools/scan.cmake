# dlpagent scan: the real binary over folders and archives made at test time.
cg_test(dlpagent_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlpagent_scan_test.cpp
  LIBS cg_rapidjson)
target_compile_definitions(dlpagent_scan_test PRIVATE DLPAGENT_BINARY="$<TARGET_FILE:dlpagent>")
add_dependencies(dlpagent_scan_test dlpagent vndlp)
