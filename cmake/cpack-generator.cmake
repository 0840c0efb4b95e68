# Read by CPack once per generator, after CPackConfig.cmake.

# The archives carry the programs with README.md and LICENSE in one folder;
# the Debian package carries them under /usr with Debian's own documents,
# stripped, as Debian's policy asks.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(korvane_components release deb)
  set(CPACK_STRIP_FILES ON)
else()
  set(korvane_components release docs)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component ${korvane_components})
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_KORVANE_BUILD_DIR} korvane
       ${component} /)
endforeach()

# Every time stamp in a release file is the last commit's (or
# SOURCE_DATE_EPOCH's, where it is set), and zip's local times are UTC, so
# that two builds of one commit give identical files.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C ${CPACK_KORVANE_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR epoch STREQUAL "")
    # Not a git checkout: the source tree's own time stands in for it.
    file(TIMESTAMP ${CPACK_KORVANE_SOURCE_DIR}/CMakeLists.txt epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(ENV{TZ} UTC)
