# The content engine's throughput benchmark (never run by the tests).
add_executable(engine_bench
  ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_corpus.cpp)
target_include_directories(engine_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(engine_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(engine_bench PRIVATE vndlp_match PkgConfig::HS)
set_target_properties(engine_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
