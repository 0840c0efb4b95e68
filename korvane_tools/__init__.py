"""korvane's bench tools: the commands korvane_sweep, korvane_scaling,
korvane_limits, korvane_report, the comparison with Google Benchmark and
korvane_fleet, which reads the saved reports of a cluster's nodes.

The package in layers; each imports only the layers below it, no command
imports another, and nothing imports in a circle:

  commands  sweep, scaling, limits, report, compare, fleet: their options, the
            parts they call, what they show and the folder they write;
            with what they share: cli (the command line, the checks
            before a run, the exit status), output (the results folder,
            put in place whole or not at all) and running (a part run
            with its lines shown as they come, then its picture and JSON
            written from its result)
  parts/    one function per part that measures and judges and returns
            the part's result as the data its JSON holds: sweep.sweep,
            threads.sweep, scaling.scaling, limits.limits (with cycles
            and beyond), korvane.report and korvane.against_gbench
  show/     everything drawn from a result, just measured or read back
            from a saved folder, by one code path: each part's console
            lines and picture (sweep, scaling, limits, korvane, pairs),
            the verdict, the page (page, tables, summary, pictures), the
            fleet's table and page (fleet) and the house style
  measure/  starting korvane's programs and likwid-bench (programs), the
            machine's CPUs and caches (machine), points over passes
            (passes), the sides of rounds and the pairs against
            likwid-bench (sides), measuring again (remeasure)
  common/   plain data and arithmetic every layer shares: exit statuses
            (exits), the judge and its tally, sizes and sets (levels),
            the memory set's search (search), the adder's bounds, the
            clock, figures over passes (figures), CPU lists (cpus), the
            progress line and a fleet's figures and verdicts (fleet)

How a run's data flows: a command parses its options and hands a part a
parts.run.Run (its programs, progress, seed and two hooks). The part
measures through measure/, judges through common.judge into a
common.tally.Tally, and calls run.ready(section, data) as each section of
its result is complete; the command shows that section with the part's
show module (show.sweep.SECTIONS, ...). The part returns its result; the
command draws its picture and writes its JSON from that result alone
(running.write) and closes with the verdict of its targets. A saved result
goes through the same show functions: show.sweep.lines(result) gives the
lines the run printed, show.pictures the page's pictures, with no
measuring code imported (korvane_report --compare A B).
"""
