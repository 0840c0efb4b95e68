"""Measuring: starting korvane's programs and likwid-bench and reading what
they print, the machine's CPUs and caches, points over passes, the sides
of rounds and the pairs held against likwid-bench."""
