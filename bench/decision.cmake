# The host's decision latency through the real socket (never run by the tests): bench/decision_bench.
add_executable(decision_bench ${CMAKE_CURRENT_LIST_DIR}/decision_bench.cpp)
target_include_directories(decision_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(decision_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(decision_bench PRIVATE cg_rpc_client_static)
set_target_properties(decision_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
