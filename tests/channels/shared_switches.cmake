cg_test(shared_switches_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_memory_name_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/switch_block_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/settings_block_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shared_blocks_concurrency_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/published_blocks_test.cpp
  LIBS cg_channels)
