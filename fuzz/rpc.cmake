# The local RPC's frame parser. It is compiled into the target itself so that libFuzzer sees its
# coverage.
cg_fuzz(frame_parser_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_parser_fuzz.cpp ${PROJECT_SOURCE_DIR}/host/rpc/cg_rpc_wire.c)
