# Documents and the advanced detection rules: extraction of every document format (a corpus
# written at test time, packages zipped by the 7z command), limits on hostile documents, file and
# database fingerprints, semantic features, the data-identifier catalogue.
cg_test(engine_document_extract_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_extract_test.cpp
  LIBS vndlp cg_base)
cg_test(engine_detection_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detection_rules_test.cpp
  LIBS vndlp cg_base)
cg_test(engine_document_limits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_limits_test.cpp
  LIBS vndlp cg_base)
cg_test(engine_detection_admin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detection_admin_test.cpp
  LIBS vndlp cg_base)
add_dependencies(engine_detection_admin_test dlpagent)
cg_test(engine_office_pdf_detection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/office_pdf_detection_test.cpp
  LIBS vndlp)
