# dlpagent switch, settings and section: the real binary against a temporary agent tree.
cg_test(dlpagent_sections_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlpagent_sections_test.cpp
  LIBS cg_sections cg_platform cg_rapidjson)
target_compile_definitions(dlpagent_sections_test PRIVATE DLPAGENT_BINARY="$<TARGET_FILE:dlpagent>")
add_dependencies(dlpagent_sections_test dlpagent)
