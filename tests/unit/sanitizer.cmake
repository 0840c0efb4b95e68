# AddressSanitizer leaves SIGILL alone unless told to handle it; told so, it
# installs a handler of its own, which the trap must put back. Included
# after the e2e suite, so that the tests keep their order.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  add_test(NAME unit_asan_handles_sigill
           COMMAND korvane_unit --gtest_filter=Probe*)
  set_tests_properties(unit_asan_handles_sigill PROPERTIES ENVIRONMENT
                       "ASAN_OPTIONS=handle_sigill=1")
endif()
