# The file-access, print (released documents) and instant-messaging controllers. The first two
# share one agent root per process with the real framework, SendTally.so, 7z.so and NoticeWinUi.so.
cg_test(file_access_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_access_channel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_access_encrypted_archive_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/print_released_document_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/agent/KorBaseTestTree.cpp
  LIBS cg_controllers sendtally_store cg_popup_script ${CMAKE_DL_LIBS})
add_dependencies(file_access_channel_test KORBase SendTally NoticeWinUi cg_filetype_conf)
cg_test(im_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/im_channel_test.cpp
  LIBS cg_controllers)
