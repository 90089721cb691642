# The time a guarded CUPS queue adds to a job, with a private cupsd and the running host (never run
# by the tests): bench/print_guard_bench.
if(TARGET cups_backend)
  add_executable(print_guard_bench ${CMAKE_CURRENT_LIST_DIR}/print_guard_bench.cpp)
  target_include_directories(print_guard_bench PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(print_guard_bench PRIVATE ${CG_WARNINGS})
  target_link_libraries(print_guard_bench PRIVATE Cups::Cups cg_base)
  set_target_properties(print_guard_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
