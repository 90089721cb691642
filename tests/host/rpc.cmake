# The local RPC over real sockets: wire format, calls, robustness, socket placement, debug lines.
cg_test(rpc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_wire_format_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rpc_server_call_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rpc_server_robustness_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rpc_socket_placement_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rpc_debug_line_test.cpp
  LIBS cg_rpc cg_rpc_client_static)
