# korvane_repack(MODE ARG...): packaging/repack.sh MODE ARG.... Its failure
# fails the package step, and takes the packages made so far with it, so
# that no half-made file stays behind with a checksum that vouches for it.
function(korvane_repack)
  execute_process(
    COMMAND bash ${CPACK_KORVANE_SOURCE_DIR}/packaging/repack.sh ${ARGN}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    if(CPACK_PACKAGE_FILES)
      file(REMOVE ${CPACK_PACKAGE_FILES})
    endif()
    message(FATAL_ERROR "packaging/repack.sh ${ARGV0} failed (${status})")
  endif()
endfunction()
