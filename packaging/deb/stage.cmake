# Runs inside cpack after the agent tree was installed into the staging folder and before the
# package is made of it: puts configuration, state and units in their FHS places (see
# cmake/Package.cmake) and writes the list of conffiles.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${stage}${CPACK_CG_TREE}")
  message(FATAL_ERROR "stage.cmake: no agent tree at ${stage}${CPACK_CG_TREE}")
endif()
set(tree "${stage}${CPACK_CG_TREE}")

# conf/ becomes /etc/channelguard, with the FHS folders in platform.conf.
file(MAKE_DIRECTORY "${stage}/etc")
file(RENAME "${tree}/conf" "${stage}/etc/channelguard")
file(CREATE_LINK "/etc/channelguard" "${tree}/conf" SYMBOLIC)
file(APPEND "${stage}/etc/channelguard/platform.conf" "
# The package's folders (docs/package.md).
state_dir = /var/lib/channelguard
runtime_dir = /run/channelguard
log_dir = /var/log/channelguard
")

# The engine's configuration (vndlp.conf, fingerprints, record sets) is state the agent writes.
file(CREATE_LINK "/var/lib/channelguard/engine" "${tree}/dlpsdk/conf" SYMBOLIC)

# The tools on the PATH.
file(MAKE_DIRECTORY "${stage}/usr/bin")
foreach(tool cgctl dlpagent)
  file(RELATIVE_PATH target "/usr/bin" "${CPACK_CG_TREE}/bin/${tool}")
  file(CREATE_LINK "${target}" "${stage}/usr/bin/${tool}" SYMBOLIC)
endforeach()

# The units, naming the package's tree.
function(stage_units units folder)
  file(MAKE_DIRECTORY "${stage}${folder}")
  foreach(unit IN LISTS units)
    get_filename_component(name "${unit}" NAME)
    file(READ "${unit}" text)
    string(REPLACE "/opt/channelguard" "${CPACK_CG_TREE}" text "${text}")
    file(WRITE "${stage}${folder}/${name}" "${text}")
  endforeach()
endfunction()
stage_units("${CPACK_CG_SYSTEM_UNITS}" "/lib/systemd/system")
stage_units("${CPACK_CG_USER_UNITS}" "/usr/lib/systemd/user")

# Documentation: the copyright and the changelog, compressed as Debian keeps them.
set(doc "${stage}/usr/share/doc/channelguard")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_CG_SOURCE_DIR}/packaging/deb/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_CG_CONTROL_DIR}/changelog" "${doc}/changelog")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "stage.cmake: gzip of the changelog failed")
endif()

# Every file below /etc is a conffile: dpkg keeps the administrator's changes on upgrades.
file(GLOB_RECURSE etcFiles LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/etc/*")
list(SORT etcFiles)
set(conffiles "")
foreach(f IN LISTS etcFiles)
  string(APPEND conffiles "/${f}\n")
endforeach()
file(WRITE "${CPACK_CG_CONTROL_DIR}/conffiles" "${conffiles}")

# Files and folders as root keeps them: folders 0755, files 0644, executables 0755.
file(GLOB_RECURSE all LIST_DIRECTORIES true "${stage}/*")
foreach(path IN LISTS all)
  if(IS_SYMLINK "${path}")
    continue()
  elseif(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
