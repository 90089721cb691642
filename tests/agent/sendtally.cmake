# SendTally.so through its exports and the grant store under them; the consumer is one "host" of
# the race for a grant's last use.
add_executable(sendtally_consumer sendtally_consumer.cpp)
target_link_libraries(sendtally_consumer PRIVATE sendtally_store ${CMAKE_DL_LIBS})
cg_test(sendtally_test SOURCES sendtally_test.cpp LIBS sendtally_store SQLite::SQLite3 ${CMAKE_DL_LIBS})
target_compile_definitions(sendtally_test PRIVATE
  "SENDTALLY_CONSUMER=\"$<TARGET_FILE:sendtally_consumer>\"")
add_dependencies(sendtally_test SendTally sendtally_consumer)
