"""korvane's bench tools: the commands korvane_sweep, korvane_scaling,
korvane_limits and the comparison with Google Benchmark, and what they
share.

Commands, one module each, holding only their options, their run, their
picture and their targets; no command imports another's code:

  compare   korvane against Google Benchmark and its latency bound
  sweep     each kernel's rate against the working set (korvane_sweep)
  scaling   all cores together against their number (korvane_scaling)
  limits    each kernel against the core's adder (korvane_limits)

What they share, by concern; none of these imports a command:

  exits     the exit-status rule and the errors that carry a status
  programs  starting korvane, korvane_detect, korvane_bench and
            likwid-bench, and reading what they print
  machine   the CPUs this process may run on, their caches, pinning
  levels    working-set sizes: the cache levels' plateaus, the sets
  bounds    what the core's adder allows a sum, and where a curve stops
            growing
  clock     the core clock korvane_bench measured around its benchmarks
  judge     every ratio held against a target: rounds in random order,
            the median of their ratios and its interval, met, missed or
            undecided; and the memory search by the same rule
  pairs     the sides of the rounds (korvane_bench, likwid-bench,
            korvane, each watched for a shared CPU) and the pairs every
            command holds against likwid-bench
  remeasure measuring again the points that came out unusable
  targets   the targets a run judged, and its verdict
  style     what the pictures share
  cli       the command line every command shares
"""
