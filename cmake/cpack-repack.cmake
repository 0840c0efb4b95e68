# korvane_repack(MODE ARG...): packaging/repack.sh MODE ARG..., whose failure
# fails the package step.
function(korvane_repack)
  execute_process(
    COMMAND bash ${CPACK_KORVANE_SOURCE_DIR}/packaging/repack.sh ${ARGN}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packaging/repack.sh ${ARGV0} failed (${status})")
  endif()
endfunction()

