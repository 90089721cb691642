# Matcher and text decoding tests (engine/match, engine/text).
cg_test(pattern_keyword_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pattern_keyword_test.cpp LIBS vndlp_match)
cg_test(pattern_regex_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pattern_regex_test.cpp LIBS vndlp_match)
cg_test(pattern_concurrency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pattern_concurrency_test.cpp LIBS vndlp_match)
cg_test(data_identifier_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_identifier_test.cpp LIBS vndlp_match)
cg_test(text_decoder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_decoder_test.cpp LIBS vndlp_text ICU::uc ICU::data)
cg_test(text_views_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_views_test.cpp LIBS vndlp_text)
