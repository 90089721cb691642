# A fleet of endpoints, each a report courier with its own spool, delivering over RELP to one
# rsyslogd (never run by the tests): bench/fleet_bench.
add_executable(fleet_bench ${CMAKE_CURRENT_LIST_DIR}/fleet_bench.cpp)
target_include_directories(fleet_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(fleet_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(fleet_bench PRIVATE kor_headers ${CMAKE_DL_LIBS})
set_target_properties(fleet_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
target_compile_definitions(fleet_bench PRIVATE "CG_TREE_DIR=\"${CG_TREE}\"")
