# The content engine behind the SDK: policy compiling, matching, content and result trees, hooks,
# concurrency. The tests link libvndlp.so as ChannelGuard does.
cg_test(engine_rule_matching_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rule_matching_test.cpp
  LIBS vndlp cg_utfcpp)
cg_test(engine_content_tree_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_tree_test.cpp
  LIBS vndlp PkgConfig::GLOG)
cg_test(engine_policy_compile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/policy_compile_test.cpp
  LIBS vndlp cg_rapidjson)
cg_test(engine_concurrent_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/concurrent_scan_test.cpp
  LIBS vndlp)
cg_test(engine_file_input_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_input_stream_test.cpp
  LIBS vndlp)
cg_test(engine_disguise_detection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disguise_detection_test.cpp
  LIBS vndlp cg_base)
