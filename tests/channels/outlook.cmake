# The Outlook mail channel: the controller driven directly, with the stand-in send-count database
# and the mail layout cgctl writes.
cg_test(outlook_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/outlook_channel_test.cpp
  LIBS cg_controllers cgctl_core ${CMAKE_DL_LIBS})
target_compile_definitions(outlook_channel_test PRIVATE
  "FAKE_SEND_TALLY=\"$<TARGET_FILE:fake_send_tally>\"")
add_dependencies(outlook_channel_test fake_send_tally)
cg_test(mail_temp_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_temp_files_test.cpp
  LIBS cg_controllers)
