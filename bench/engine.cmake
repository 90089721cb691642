# The content engine's throughput benchmark (never run by the tests): the engine through its SDK
# (libvndlp.so), the matcher alone, bare Vectorscan and ripgrep on one generated corpus.
add_executable(engine_bench
  ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_corpus.cpp)
target_include_directories(engine_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(engine_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(engine_bench PRIVATE vndlp vndlp_match cg_base cg_rapidjson PkgConfig::HS)
set_target_properties(engine_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
  BUILD_RPATH "${CG_TREE}/dlpsdk")
