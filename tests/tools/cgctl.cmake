# cgctl: request building, the mail layout, reading answers, and the real binary against a server.
cg_test(cgctl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cgctl_request_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cgctl_mail_request_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cgctl_reply_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cgctl_end_to_end_test.cpp
  LIBS cgctl_core cg_rpc cg_rpc_client_static)
target_compile_definitions(cgctl_test PRIVATE CGCTL_BINARY="$<TARGET_FILE:cgctl>")
add_dependencies(cgctl_test cgctl)
