# Archives and file types in the engine: the archive extractor (over the 7-Zip client in archive/),
# the file-type recognizer and its configuration (conf/filetype: the type table and the two magic
# databases, compiled here with `file -C`), placed in the agent tree's conf/filetype/ and installed
# there.
set(VNDLP_CORE_SOURCES ${VNDLP_CORE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/extract/ArchiveExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recognizer/FileTypeRecognizer.cpp
  CACHE INTERNAL "sources of the content engine without the matcher")

find_program(CG_FILE_PROGRAM file REQUIRED)
set(CG_FILETYPE_SOURCE "${PROJECT_SOURCE_DIR}/conf/filetype")
set(CG_FILETYPE_TREE "${CG_TREE}/conf/filetype")
set(CG_FILETYPE_OUTPUTS "${CG_FILETYPE_TREE}/FileType.json")
add_custom_command(OUTPUT "${CG_FILETYPE_TREE}/FileType.json"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CG_FILETYPE_TREE}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CG_FILETYPE_SOURCE}/FileType.json" "${CG_FILETYPE_TREE}/FileType.json"
  DEPENDS "${CG_FILETYPE_SOURCE}/FileType.json"
  COMMENT "Placing the file-type table")
# The tree's folder exists from configure time on, and `file -C -m NAME` (which writes NAME.mgc into
# its working folder) runs in this build folder, which exists under every generator: a command
# must never run in a folder that another command of the same rule creates.
file(MAKE_DIRECTORY "${CG_FILETYPE_TREE}")
set(CG_MAGIC_WORK "${CMAKE_CURRENT_BINARY_DIR}/magic")
file(MAKE_DIRECTORY "${CG_MAGIC_WORK}")
foreach(database Magdir_Fast Magdir)
  add_custom_command(OUTPUT "${CG_FILETYPE_TREE}/${database}.mgc"
    COMMAND ${CMAKE_COMMAND} -E copy "${CG_FILETYPE_SOURCE}/${database}" "${CG_MAGIC_WORK}/${database}"
    COMMAND ${CG_FILE_PROGRAM} -C -m ${database}
    COMMAND ${CMAKE_COMMAND} -E copy "${CG_MAGIC_WORK}/${database}.mgc" "${CG_FILETYPE_TREE}/${database}.mgc"
    WORKING_DIRECTORY "${CG_MAGIC_WORK}"
    DEPENDS "${CG_FILETYPE_SOURCE}/${database}"
    COMMENT "Compiling the magic database ${database}.mgc")
  list(APPEND CG_FILETYPE_OUTPUTS "${CG_FILETYPE_TREE}/${database}.mgc")
endforeach()
add_custom_target(cg_filetype_conf ALL DEPENDS ${CG_FILETYPE_OUTPUTS})
install(FILES ${CG_FILETYPE_OUTPUTS} DESTINATION conf/filetype)

# The codec library in the tree: dlpsdk/x86/7z.so, a link to the system's library (p7zip-full).
set(CG_SEVENZIP_LIBRARY "/usr/lib/p7zip/7z.so" CACHE FILEPATH "the system's 7-Zip codec library")
file(MAKE_DIRECTORY "${CG_TREE}/dlpsdk/x86")
file(CREATE_LINK "${CG_SEVENZIP_LIBRARY}" "${CG_TREE}/dlpsdk/x86/7z.so" SYMBOLIC)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/dlpsdk/x86\")
  file(CREATE_LINK \"${CG_SEVENZIP_LIBRARY}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/dlpsdk/x86/7z.so\" SYMBOLIC)
")
