cg_test(request_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_record_test.cpp
  LIBS cg_channels)
