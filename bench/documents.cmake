# The documents benchmark (MiB/s per document format, through CVnDLP::Scan) and the detection
# quality measurement (precision and recall per data identifier on a labelled generated corpus,
# the table in docs/detection-quality.md). Neither is run by the tests.
add_executable(documents_bench ${CMAKE_CURRENT_LIST_DIR}/documents_bench.cpp)
target_include_directories(documents_bench PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(documents_bench PRIVATE ${CG_WARNINGS})
target_link_libraries(documents_bench PRIVATE vndlp cg_base)
set_target_properties(documents_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
  BUILD_RPATH "${CG_TREE}/dlpsdk")
add_executable(detection_quality ${CMAKE_CURRENT_LIST_DIR}/detection_quality.cpp)
target_include_directories(detection_quality PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(detection_quality PRIVATE ${CG_WARNINGS})
target_link_libraries(detection_quality PRIVATE vndlp vndlp_match cg_base)
set_target_properties(detection_quality PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
  BUILD_RPATH "${CG_TREE}/dlpsdk")
