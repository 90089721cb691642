# dlpagent grant: the real binary against a temporary agent tree.
cg_test(dlpagent_grant_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlpagent_grant_test.cpp
  LIBS sendtally_store cg_ledger)
target_compile_definitions(dlpagent_grant_test PRIVATE DLPAGENT_BINARY="$<TARGET_FILE:dlpagent>")
add_dependencies(dlpagent_grant_test dlpagent)
