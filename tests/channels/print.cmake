cg_test(print_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_channel_test.cpp
  LIBS cg_controllers)
