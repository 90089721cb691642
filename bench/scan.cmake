# The offline scanner benchmark: dlpagent scan over a generated folder of mixed documents, with
# one thread and one per core. Not run by the tests.
add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_include_directories(scan_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(scan_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(scan_bench PRIVATE cg_base)
target_compile_definitions(scan_bench PRIVATE DLPAGENT_BINARY="$<TARGET_FILE:dlpagent>")
add_dependencies(scan_bench dlpagent)
set_target_properties(scan_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
