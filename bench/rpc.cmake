# The local RPC's round trip and throughput (never run by the tests): bench/rpc_bench.
add_executable(rpc_bench ${CMAKE_CURRENT_LIST_DIR}/rpc_bench.cpp)
target_include_directories(rpc_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(rpc_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(rpc_bench PRIVATE cg_rpc cg_rpc_client_static Threads::Threads)
set_target_properties(rpc_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
