# Archives inside scanned content and the file-type recognizer, on the real 7z.so and the tree's
# conf/filetype.
cg_test(engine_archive_extract_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_extract_test.cpp
  LIBS vndlp)
cg_test(engine_filetype_recognizer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filetype_recognizer_test.cpp
  LIBS vndlp)
add_dependencies(engine_filetype_recognizer_test cg_filetype_conf)
cg_test(engine_scan_explanation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_explanation_test.cpp
  LIBS vndlp cg_rapidjson)
