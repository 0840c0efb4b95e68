# The kernels, the detection and the timing harness, tested inside one
# program (no label).
add_executable(korvane_unit ${CMAKE_CURRENT_LIST_DIR}/kernels_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/simd_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp)
target_link_libraries(korvane_unit PRIVATE korvane_driver korvane_warnings
                                           GTest::gtest_main)
add_test(NAME unit COMMAND korvane_unit)
