cg_test(dispatcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_routing_test.cpp
  LIBS cg_dispatcher)
