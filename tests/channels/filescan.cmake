# The file-dispatch channel, with the real framework, 7z.so and the popup library.
cg_test(file_scan_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_scan_channel_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/agent/KorBaseTestTree.cpp
  LIBS cg_controllers cg_popup_script ${CMAKE_DL_LIBS})
add_dependencies(file_scan_channel_test KORBase NoticeWinUi cg_filetype_conf)
