# The matcher's text views and payload finder.
cg_fuzz(text_views_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_views_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/engine/text/Payloads.cpp
    ${PROJECT_SOURCE_DIR}/engine/text/SpanMap.cpp
    ${PROJECT_SOURCE_DIR}/engine/text/TextSurvey.cpp
    ${PROJECT_SOURCE_DIR}/engine/text/TextViews.cpp
  LIBS ICU::i18n ICU::uc ICU::data)
