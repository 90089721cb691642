# Build helpers shared by every folder.
#
# The build writes the agent tree into ${CG_TREE} with the same layout as an installed tree, so tests
# and the demo can run the real host against the build without installing it.
set(CG_TREE "${CMAKE_BINARY_DIR}/tree" CACHE INTERNAL "agent tree inside the build folder")

set(CG_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(CG_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# cg_library(NAME [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE_AS PREFIX])
# The static, position-independent library of one folder. Its headers are included as
# "PREFIX/Header.h", PREFIX being the folder's path below the source root (below module/ for the
# module's folders) unless INCLUDE_AS names another; a target sees the headers of its own library and of those it links, no others.
function(cg_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_AS" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  cg_expose_headers(${name} PUBLIC "${ARG_INCLUDE_AS}")
  target_compile_options(${name} PRIVATE ${CG_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# cg_expose_headers(TARGET SCOPE PREFIX [FOLDER])
# Puts FOLDER (default: the current folder) on TARGET's include path as PREFIX (default: the
# folder's path below the source root): a folder of the build's include/TARGET/ links PREFIX to the
# source folder, so that only this folder's headers are reached through it.
function(cg_expose_headers target scope prefix)
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARGC GREATER 3)
    set(folder "${ARGV3}")
  endif()
  if(prefix STREQUAL "")
    file(RELATIVE_PATH prefix "${PROJECT_SOURCE_DIR}" "${folder}")
    # The module's folders are included by their own name ("incident/EdlpLog.h").
    string(REGEX REPLACE "^module/" "" prefix "${prefix}")
  endif()
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  get_filename_component(parent "${root}/${prefix}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(IS_SYMLINK "${root}/${prefix}")
    file(REMOVE "${root}/${prefix}")
  endif()
  file(CREATE_LINK "${folder}" "${root}/${prefix}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# cg_tree_module(TARGET SUBDIR [RPATH_DIRS ...])
# Places a shared object or executable at SUBDIR of the agent tree (build and install alike) and
# gives it an $ORIGIN-relative run path to the tree folders named in RPATH_DIRS ("." is the root)
# and always to lib/, where the platform layer lives.
function(cg_tree_module target subdir)
  cmake_parse_arguments(ARG "" "" "RPATH_DIRS" ${ARGN})
  set(out "${CG_TREE}/${subdir}")
  set(rpath "")
  foreach(dir IN LISTS ARG_RPATH_DIRS ITEMS lib)
    file(RELATIVE_PATH rel "${out}" "${CG_TREE}/${dir}")
    if(rel STREQUAL "")
      list(APPEND rpath "$ORIGIN")
    else()
      list(APPEND rpath "$ORIGIN/${rel}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${out}"
    RUNTIME_OUTPUT_DIRECTORY "${out}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    install(TARGETS ${target} RUNTIME DESTINATION "${subdir}")
  else()
    install(TARGETS ${target} LIBRARY DESTINATION "${subdir}")
  endif()
endfunction()

# cg_test(NAME SOURCES ... [LIBS ...])
# One GoogleTest executable under tests/; its cases are listed to ctest one by one. Tests that need
# the agent tree find it through the CG_TREE environment variable, the sources through the
# CG_SOURCE_DIR definition.
function(cg_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${CG_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} cg_test_headers GTest::gmock GTest::gtest_main
    Threads::Threads)
  target_compile_definitions(${name} PRIVATE CG_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "CG_TREE=${CG_TREE}" TIMEOUT 300)
endfunction()
