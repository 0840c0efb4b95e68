# Read by CPack once per generator, after CPackConfig.cmake.

# The archives carry the programs with README.md and LICENSE in one folder.
# The Debian packages carry them under /usr with Debian's own documents,
# stripped, as Debian's policy asks: korvane (static, depending on nothing)
# and, where korvane_bench is built, korvane-bench, whose library
# dependencies dpkg-shlibdeps reads from korvane_bench itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  # CPack's Debian generator says of a package without a Depends field that
  # it "will have no dependencies", as if something were missing: korvane's
  # programs are static and need none, and korvane-bench's Depends is set
  # below. That one line is left out; every other message goes through.
  if(NOT COMMAND korvane_quiet_depends)
    function(korvane_quiet_depends)
    endfunction()
    function(message)
      if(NOT ARGV1 MATCHES "^CPACK_DEBIAN_PACKAGE_DEPENDS not set")
        _message(${ARGV})
      endif()
    endfunction()
  endif()
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_KORVANE_BUILD_DIR} korvane ALL /)
  set(CPACK_COMPONENTS_ALL release deb)
  set(CPACK_COMPONENT_RELEASE_GROUP korvane)
  set(CPACK_COMPONENT_DEB_GROUP korvane)
  set(CPACK_DEBIAN_KORVANE_PACKAGE_NAME korvane)
  # Each package's first line of its description is its own summary.
  set(CPACK_DEBIAN_KORVANE_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  if(CPACK_KORVANE_BENCH)
    list(APPEND CPACK_COMPONENTS_ALL bench bench_deb)
    set(CPACK_COMPONENT_BENCH_GROUP bench)
    set(CPACK_COMPONENT_BENCH_DEB_GROUP bench)
    set(CPACK_DEBIAN_BENCH_PACKAGE_NAME korvane-bench)
    set(CPACK_DEBIAN_BENCH_PACKAGE_SOURCE korvane)
    set(CPACK_DEBIAN_BENCH_PACKAGE_SHLIBDEPS ON)
    # korvane itself, for the sweep's 16 KiB comparison, of this very
    # build; likwid-bench only for a full run's targets, so recommended,
    # which holds a likwid installed for korvane-bench while korvane-bench
    # stays, even for an apt that holds nothing for a suggestion (as
    # README's autoremove is told, and some container images are set).
    set(CPACK_DEBIAN_BENCH_PACKAGE_DEPENDS
        "python3, python3-matplotlib, korvane (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
    set(CPACK_DEBIAN_BENCH_PACKAGE_RECOMMENDS likwid)
    set(CPACK_DEBIAN_BENCH_DESCRIPTION
        "${CPACK_KORVANE_BENCH_SUMMARY}\n${CPACK_KORVANE_BENCH_DESCRIPTION}")
  endif()
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS)
  foreach(component release docs)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_KORVANE_BUILD_DIR} korvane
         ${component} /)
  endforeach()
endif()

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
