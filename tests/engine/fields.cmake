# Rules aimed at fields of the input (mail sender, recipients, subject, body, attachments).
cg_test(engine_rule_fields_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rule_fields_test.cpp
  LIBS vndlp)
