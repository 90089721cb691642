# Copies through the guarded USB view against copies straight to the folder (never run by the
# tests; scripts/bench.sh runs it as root against a host it starts): bench/usb_bench.
add_executable(usb_bench ${CMAKE_CURRENT_LIST_DIR}/usb_bench.cpp)
target_include_directories(usb_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(usb_bench PRIVATE ${CG_WARNINGS})
set_target_properties(usb_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
