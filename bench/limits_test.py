#!/usr/bin/env python3
"""The bounds arithmetic of limits.py on made-up cores: nothing is run or
timed."""
import unittest

from limits import accumulators_needed, bound, saturation


class Bounds(unittest.TestCase):
    # (lanes, accumulators, latency L, throughput T, load or None,
    #  expected floats per cycle, expected binding limit)
    CASES = [
        # This machine's kind: L = 3, two adders; six accumulators meet the
        # cap exactly, and a tie goes to the cap.
        (8, 1, 3, 2, None, 8 / 3, "latency"),
        (8, 4, 3, 2, None, 32 / 3, "latency"),
        (8, 6, 3, 2, None, 16, "throughput"),
        (8, 12, 3, 2, None, 16, "throughput"),
        (4, 4, 3, 2, None, 16 / 3, "latency"),
        (1, 1, 3, 2, None, 1 / 3, "latency"),
        # One adder: the cap comes at L accumulators.
        (8, 2, 3, 1, None, 16 / 3, "latency"),
        (8, 3, 3, 1, None, 8, "throughput"),
        (4, 16, 3, 1, None, 4, "throughput"),
        # Latency 4, two adders: four accumulators reach half the cap.
        (8, 4, 4, 2, None, 8, "latency"),
        (8, 6, 4, 2, None, 12, "latency"),
        (8, 8, 4, 2, None, 16, "throughput"),
        (4, 12, 4, 2, None, 8, "throughput"),
        # A load rate below the cap takes its place, never lifts the bound.
        (8, 8, 3, 2, 10.5, 10.5, "load"),
        (8, 1, 3, 2, 10.5, 8 / 3, "latency"),
        (8, 8, 3, 2, 40.0, 16, "throughput"),
    ]

    def test_bound_and_binding_limit(self):
        for lanes, acc, lat, thr, load, value, binds in self.CASES:
            with self.subTest(lanes=lanes, A=acc, L=lat, T=thr, load=load):
                got, limit = bound(lanes, acc, lat, thr, load)
                self.assertAlmostEqual(got, value)
                self.assertEqual(limit, binds)

    def test_accumulators_needed_is_where_the_latency_line_meets_the_cap(self):
        for lat, thr, needed in [(3, 2, 6), (3, 1, 3), (4, 2, 8), (4, 1, 4),
                                 (2.5, 2, 5)]:
            with self.subTest(L=lat, T=thr):
                self.assertAlmostEqual(accumulators_needed(lat, thr), needed)
                lanes = 8
                self.assertEqual(bound(lanes, needed, lat, thr)[1],
                                 "throughput")
                self.assertEqual(bound(lanes, needed - 1, lat, thr)[1],
                                 "latency")

    def test_saturation_is_the_count_no_larger_one_beats_by_5_percent(self):
        ladders = [
            # An ideal ladder of L = 3, T = 2 stops at six.
            ([(1, 8 / 3), (2, 16 / 3), (3, 8), (4, 32 / 3), (6, 16),
              (8, 16), (12, 16), (16, 16)], 6),
            # One adder, L = 4: stops at four; noise under 5 % is no growth.
            ([(1, 2), (2, 4), (3, 6), (4, 8), (6, 8.3), (8, 8.1)], 4),
            # A dip (a long tail) and a later rung 5 % or more above: the
            # later one counts.
            ([(1, 2.6), (4, 10.5), (6, 14.0), (8, 15.2), (12, 8.5),
              (16, 15.0)], 8),
            # Still growing at the top.
            ([(1, 1), (2, 2), (4, 4)], 4),
            # In any order.
            ([(8, 16), (1, 8 / 3), (6, 16), (4, 32 / 3)], 6),
        ]
        for ladder, stop in ladders:
            with self.subTest(ladder=ladder):
                self.assertEqual(saturation(ladder), stop)


if __name__ == "__main__":
    unittest.main()
