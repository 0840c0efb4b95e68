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

# Every time stamp in a release file is the source's own date, and zip's
# local times are UTC, so that two builds of one commit give identical
# files. That date is SOURCE_DATE_EPOCH where it is set, else the last
# commit's time: from git in a checkout of its own (not a tree unpacked
# inside some other repository), else from packaging/source-date, which
# `git archive` fills with the commit's time. A file's modification time
# never stands in: a fresh clone or copy has its own.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "")
  find_program(korvane_git git)
  if(korvane_git)
    execute_process(
      COMMAND ${korvane_git} -C ${CPACK_KORVANE_SOURCE_DIR} rev-parse
              --show-toplevel
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    file(REAL_PATH "${CPACK_KORVANE_SOURCE_DIR}" source)
    if(status EQUAL 0 AND top STREQUAL source)
      execute_process(
        COMMAND ${korvane_git} -C ${CPACK_KORVANE_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0)
        set(epoch "")
      endif()
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS ${CPACK_KORVANE_SOURCE_DIR}/packaging/source-date epoch
         LIMIT_COUNT 1)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR
            "korvane's source date is unknown: this is neither a git checkout "
            "with git installed nor a `git archive` export (packaging/"
            "source-date holds \"${epoch}\"); install git, or set "
            "SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(ENV{TZ} UTC)
