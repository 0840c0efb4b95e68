# Quality gates (label "quality"), run in one configuration: memcheck over
# a whole run, and the static checks over korvane's own sources.
if(KORVANE_QUALITY_GATES)
  korvane_find_tool(KORVANE_VALGRIND valgrind)
  korvane_find_tool(KORVANE_CLANG_TIDY clang-tidy)
  korvane_find_tool(KORVANE_CPPCHECK cppcheck)
  korvane_find_tool(KORVANE_CLANG_FORMAT clang-format)
  korvane_find_tool(KORVANE_PYFLAKES pyflakes3)
  korvane_find_tool(KORVANE_BLACK black)
  file(GLOB korvane_cpp CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp
       ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*/*.cpp
       ${PROJECT_SOURCE_DIR}/bench/*.cpp)
  # Every Python file of the tree, and the installed commands' launchers.
  file(GLOB_RECURSE korvane_python CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/korvane_tools/*.py ${PROJECT_SOURCE_DIR}/tests/*.py)
  file(GLOB korvane_launchers ${CMAKE_BINARY_DIR}/commands/*)
  list(APPEND korvane_python ${korvane_launchers})
  # Formatting holds for every C++ file of the tree, whether or not this
  # configuration builds it.
  file(GLOB_RECURSE korvane_formatted CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
       ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
       ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h)
  if(NOT benchmark_FOUND)
    list(FILTER korvane_cpp EXCLUDE REGEX "/bench/")
  endif()

  if(KORVANE_VALGRIND)
    add_test(NAME valgrind
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/valgrind.sh
                     ${KORVANE_VALGRIND} $<TARGET_FILE:korvane>
                     $<TARGET_FILE:korvane_detect>)
    set_tests_properties(valgrind PROPERTIES LABELS quality)
  endif()
  if(KORVANE_CLANG_TIDY)
    add_test(NAME clang_tidy
             COMMAND ${KORVANE_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet
                     ${korvane_cpp})
    set_tests_properties(clang_tidy PROPERTIES LABELS quality)
  endif()
  if(KORVANE_CPPCHECK)
    add_test(NAME cppcheck
             COMMAND ${KORVANE_CPPCHECK} --std=c++17 --library=googletest
                     --enable=warning,style,performance,portability
                     --suppress=missingIncludeSystem
                     --suppress=useStlAlgorithm --error-exitcode=1 --quiet
                     -I ${PROJECT_SOURCE_DIR}/src -I ${PROJECT_SOURCE_DIR}/bench
                     ${korvane_cpp})
    set_tests_properties(cppcheck PROPERTIES LABELS quality)
  endif()
  if(KORVANE_CLANG_FORMAT)
    add_test(NAME clang_format
             COMMAND ${KORVANE_CLANG_FORMAT} --dry-run -Werror
                     ${korvane_formatted})
    set_tests_properties(clang_format PROPERTIES LABELS quality)
  endif()
  if(KORVANE_PYFLAKES)
    add_test(NAME pyflakes COMMAND ${KORVANE_PYFLAKES} ${korvane_python})
    set_tests_properties(pyflakes PROPERTIES LABELS quality)
  endif()
  if(KORVANE_BLACK)
    add_test(NAME black COMMAND ${KORVANE_BLACK} --check --quiet ${korvane_python})
    set_tests_properties(black PROPERTIES LABELS quality)
  endif()
endif()
