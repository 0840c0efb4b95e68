# The bench tools' own arithmetic (label "tools"): pytest on the pure
# functions of korvane_tools, fed with JSON saved from real runs of
# korvane_bench; nothing is run or timed. Linux only: the tools run where
# korvane_bench does.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  korvane_find_tool(KORVANE_PYTEST pytest-3)
  if(KORVANE_PYTEST)
    add_test(NAME tools_unit
             COMMAND ${KORVANE_PYTEST} -q -p no:cacheprovider
                     ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(tools_unit PROPERTIES
                         ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1"
                         LABELS tools)
  endif()
endif()
