# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh does it from a clean
# build) makes channelguard_VERSION_amd64.deb. It places the agent tree in the FHS places
# (docs/package.md):
#   /usr/lib/channelguard/            the agent tree (a package's private folder)
#   /etc/channelguard/                its conf/ folder (conffiles); DIR/conf links there
#   /var/lib/channelguard/            run-time state; DIR/dlpsdk/conf links to its engine/ folder
#   /var/log/channelguard/            logs
#   /run/channelguard/                the RPC socket (made by systemd for the host's unit)
#   /usr/bin/cgctl, /usr/bin/dlpagent links to the tree's tools
#   /lib/systemd/system, /usr/lib/systemd/user   the units of packaging/deb/units.cmake
# The tree is installed as `cmake --install` installs it; packaging/deb/stage.cmake then moves
# and adds what the package needs in CPack's staging folder, so a plain install is unchanged.
set(CG_PACKAGE_TREE "/usr/lib/channelguard")
set(CG_PACKAGE_MAINTAINER "ChannelGuard developers <channelguard@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CG_PACKAGE_SYSTEM_UNITS "")
set(CG_PACKAGE_USER_UNITS "")
# cg_package_unit(system|user FILE): one unit of the package (packaging/deb/units.cmake).
macro(cg_package_unit kind file)
  if("${kind}" STREQUAL "system")
    list(APPEND CG_PACKAGE_SYSTEM_UNITS "${PROJECT_SOURCE_DIR}/${file}")
  elseif("${kind}" STREQUAL "user")
    list(APPEND CG_PACKAGE_USER_UNITS "${PROJECT_SOURCE_DIR}/${file}")
  else()
    message(FATAL_ERROR "cg_package_unit: the kind is system or user, not '${kind}'")
  endif()
endmacro()
include("${PROJECT_SOURCE_DIR}/packaging/deb/units.cmake")

set(CG_SYSTEM_UNIT_NAMES "")
foreach(unit IN LISTS CG_PACKAGE_SYSTEM_UNITS)
  get_filename_component(name "${unit}" NAME)
  string(APPEND CG_SYSTEM_UNIT_NAMES " ${name}")
endforeach()
string(STRIP "${CG_SYSTEM_UNIT_NAMES}" CG_SYSTEM_UNIT_NAMES)
set(CG_PACKAGE_VERSION "${PROJECT_VERSION}")

# Maintainer scripts and the changelog, with the unit names and the version filled in.
set(CG_PACKAGE_CONTROL "${CMAKE_BINARY_DIR}/package-control")
foreach(script postinst prerm postrm)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/deb/${script}.in" "${CG_PACKAGE_CONTROL}/${script}"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in" "${CG_PACKAGE_CONTROL}/changelog" @ONLY)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "channelguard")
set(CPACK_PACKAGE_VERSION "${CG_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "ChannelGuard developers")
set(CPACK_PACKAGE_CONTACT "${CG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data-loss-prevention checkpoint for outbound channels")
set(CPACK_PACKAGE_DESCRIPTION
    "ChannelGuard scans what leaves the machine through print jobs, removable\n"
    "storage, file dispatch, mail and instant messages against the administrator's\n"
    "policy, and answers pass, block, confirm or warn. The package installs the\n"
    "host service (dlphostdata), its module and content engine, the cgctl and\n"
    "dlpagent tools, and the systemd units.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CG_PACKAGE_TREE}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/tree/lib;${CMAKE_BINARY_DIR}/tree/dlpsdk;${CMAKE_BINARY_DIR}/tree")
# 7z.so is the system's (a link to p7zip's); the libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "p7zip-full")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CG_PACKAGE_CONTROL}/postinst;${CG_PACKAGE_CONTROL}/prerm;${CG_PACKAGE_CONTROL}/postrm;${CG_PACKAGE_CONTROL}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/deb/stage.cmake")
# What the staging script needs (CPack hands every CPACK_ variable to it).
set(CPACK_CG_TREE "${CG_PACKAGE_TREE}")
set(CPACK_CG_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_CG_CONTROL_DIR "${CG_PACKAGE_CONTROL}")
set(CPACK_CG_SYSTEM_UNITS "${CG_PACKAGE_SYSTEM_UNITS}")
set(CPACK_CG_USER_UNITS "${CG_PACKAGE_USER_UNITS}")
include(CPack)
