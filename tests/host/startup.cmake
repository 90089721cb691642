cg_test(startup_facts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_facts_test.cpp
  LIBS cg_dispatcher)
