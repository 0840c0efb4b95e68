# The bench tools (label "tools"), in folders by the package's layers:
# pytest on what the layers share and on the parts' and the showing's own
# functions, fed with JSON saved from real runs, where nothing is run or
# timed; and the commands whole against fake programs (commands/).
# Run once, in the configuration of the quality gates: the tools are the
# same Python in every configuration.
if(KORVANE_QUALITY_GATES)
  korvane_find_tool(KORVANE_PYTEST pytest-3)
  if(KORVANE_PYTEST)
    add_test(NAME tools_unit
             COMMAND ${KORVANE_PYTEST} -q -p no:cacheprovider
                     --ignore=${CMAKE_CURRENT_LIST_DIR}/commands/test_runs.py
                     ${CMAKE_CURRENT_LIST_DIR})
    # The commands whole, against fake programs: what they write, how they
    # stop, what they leave, how they check OUT and show where they are.
    add_test(NAME tools_runs
             COMMAND ${KORVANE_PYTEST} -q -p no:cacheprovider
                     ${CMAKE_CURRENT_LIST_DIR}/commands/test_runs.py)
    set_tests_properties(tools_unit tools_runs PROPERTIES
                         ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1"
                         LABELS tools)
    set_tests_properties(tools_runs PROPERTIES TIMEOUT 900)
  endif()
endif()
