# Run by CPack after each package is made, before it writes the checksum.
# The archive generators write members in the order the file system lists
# them, with the builder's owners, modes and file times, so the archives
# are packed again in name order, as root, with fixed modes and the
# release's time stamp. The DEB generator takes SOURCE_DATE_EPOCH itself.
foreach(package ${CPACK_PACKAGE_FILES})
  if(package MATCHES "\\.tar\\.gz$")
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
    execute_process(
      COMMAND tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
              --mtime=@$ENV{SOURCE_DATE_EPOCH} --mode=u+rwX,go=rX
              -C ${CPACK_TOPLEVEL_DIRECTORY} -cf - ${top}
      COMMAND gzip -9n
      OUTPUT_FILE ${package}.sorted
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot pack ${package} again in name order")
    endif()
    file(RENAME ${package}.sorted ${package})
  elseif(package MATCHES "\\.zip$")
    find_program(strip_nondeterminism strip-nondeterminism)
    if(NOT strip_nondeterminism)
      message(FATAL_ERROR "strip-nondeterminism is needed: see tools/packages")
    endif()
    execute_process(
      COMMAND ${strip_nondeterminism} --type zip
              --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip-nondeterminism failed on ${package}")
    endif()
  endif()
endforeach()
