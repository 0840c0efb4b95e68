# The fleet (label "fleet"): korvane run on every node of a real Slurm
# cluster on this one machine (cluster.py: munged, slurmctld and a slurmd a
# node, each node with a hostname and a CPU of its own, as root, without
# systemd). First the cluster's own tests: that its nodes are what they
# claim, that jobs and the health check reach each of them, and that
# leaving it, however a test ends, leaves nothing running; then korvane on
# every node of it (where korvane_bench is built).
# Run once, in the configuration of the quality gates: the cluster is the
# same whatever configuration korvane was built in.
if(KORVANE_QUALITY_GATES)
  if(NOT DEFINED KORVANE_PYTEST)
    korvane_find_tool(KORVANE_PYTEST pytest-3)
  endif()
  korvane_find_tool(KORVANE_SLURMCTLD slurmctld)
  korvane_find_tool(KORVANE_SLURMD slurmd)
  korvane_find_tool(KORVANE_SRUN srun)
  korvane_find_tool(KORVANE_MUNGED munged)
  if(KORVANE_PYTEST AND KORVANE_SLURMCTLD AND KORVANE_SLURMD AND KORVANE_SRUN
     AND KORVANE_MUNGED)
    add_test(NAME fleet_cluster
             COMMAND ${KORVANE_PYTEST} -q -p no:cacheprovider
                     ${CMAKE_CURRENT_LIST_DIR}/test_cluster.py)
    # Then korvane on every node: the package's batch script, korvane_fleet
    # naming the node a busy process slowed, and the package's health check
    # draining it.
    set(fleet_tests fleet_cluster)
    if(benchmark_FOUND)
      add_test(NAME fleet_korvane
               COMMAND ${KORVANE_PYTEST} -q -p no:cacheprovider
                       ${CMAKE_CURRENT_LIST_DIR}/test_fleet.py)
      list(APPEND fleet_tests fleet_korvane)
    endif()
    # Two fleet tests at once would put their nodes on the same CPUs.
    set_tests_properties(${fleet_tests} PROPERTIES
                         ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1;KORVANE_BIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
                         LABELS fleet
                         RESOURCE_LOCK fleet_cpus
                         TIMEOUT 600)
  endif()
endif()
