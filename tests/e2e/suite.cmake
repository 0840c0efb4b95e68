# korvane and korvane_detect as processes: their reports, statuses and
# failures (no label).

# Linux: a launcher that starts a program with SIGILL blocked, or with the
# CPU-time clock denied by a seccomp filter. Statically linked, so that it
# also runs in the real-kernel suite's initramfs.
set(korvane_e2e_env
    "KORVANE_EXE=${korvane_exe};KORVANE_DETECT_EXE=${korvane_detect_exe}")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(seccomp_names seccomp)
  if(korvane_static)
    set(seccomp_names libseccomp.a)
  endif()
  find_library(KORVANE_SECCOMP NAMES ${seccomp_names})
  find_path(KORVANE_SECCOMP_INCLUDE seccomp.h)
  if(KORVANE_SECCOMP AND KORVANE_SECCOMP_INCLUDE)
    add_executable(korvane_launch ${CMAKE_CURRENT_LIST_DIR}/launch.cpp)
    target_include_directories(korvane_launch PRIVATE ${KORVANE_SECCOMP_INCLUDE})
    target_link_libraries(korvane_launch PRIVATE ${KORVANE_SECCOMP}
                                                 korvane_warnings)
    if(korvane_static)
      target_link_options(korvane_launch PRIVATE -static)
    endif()
    list(APPEND korvane_e2e_env "KORVANE_LAUNCH_EXE=$<TARGET_FILE:korvane_launch>")
  else()
    add_test(NAME missing_libseccomp
             COMMAND sh -c "echo 'libseccomp-dev is not installed: see tools/packages'; exit 1")
  endif()
endif()

add_executable(korvane_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp)
target_link_libraries(korvane_e2e PRIVATE korvane_driver korvane_warnings
                                          GTest::gtest_main)
add_test(NAME e2e COMMAND korvane_e2e)
set_tests_properties(e2e PROPERTIES ENVIRONMENT "${korvane_e2e_env}"
                                    TIMEOUT 300)
