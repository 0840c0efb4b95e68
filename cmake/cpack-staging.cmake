# Run by CPack once the files are staged, before each package is made. The
# staged files carry the builder's umask, and every generator packs the
# modes it finds: fixed modes here, whatever the umask.
include(${CMAKE_CURRENT_LIST_DIR}/cpack-repack.cmake)
korvane_repack(modes ${CPACK_TEMPORARY_DIRECTORY})
