cg_test(verdict_cache_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/verdict_cache_unit_test.cpp
  LIBS cg_controllers)
