# The archive bomb benchmark: the engine's time and memory for a 42.zip-style nest (made at start
# with the 7z command). Not run by the tests.
add_executable(archive_bomb_bench ${CMAKE_CURRENT_LIST_DIR}/archive_bomb_bench.cpp)
target_include_directories(archive_bomb_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(archive_bomb_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(archive_bomb_bench PRIVATE vndlp)
set_target_properties(archive_bomb_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
  BUILD_RPATH "${CG_TREE}/dlpsdk")
