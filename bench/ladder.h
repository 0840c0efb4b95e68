// The accumulator ladder of korvane_bench: SSE, AVX and AVX-512 sums with
// A independent accumulators, to show how many this core needs before the
// adder, not its latency, sets the pace. Not korvane's kernels, and never in
// its report; korvane_bench times them beside korvane's.
//
// Each keeps korvane's contract and, as far as it goes, its order:
// lane-wise sums over whole blocks of lanes x A floats (aligned loads); what
// is left after the blocks in whole vectors, the k-th added into
// accumulator k, since one float at a time a rung with many accumulators
// would spend more time on its last vectors than on its blocks; the
// accumulators combined in adjacent pairs ((a0 + a1) + (a2 + a3) for four),
// the lanes left to right, then the last floats short of a vector one at a
// time. A = 1 and A = 4 are korvane's own shapes, and give korvane's sums
// wherever less than one vector is left after the blocks.
#ifndef KORVANE_BENCH_LADDER_H
#define KORVANE_BENCH_LADDER_H

#include "kernels.h"

// Every rung, SSE first, then AVX, then AVX-512, each set by A from 1 up;
// run by korvane's own rule (korvane_kernel_runs, with the AVX-512 level
// that korvane itself never asks for), named "sse_acc/A", "avx_acc/A" or
// "avx512_acc/A". The AVX-512 rungs need their data aligned to 64 bytes.
extern const korvane_kernel_entry korvane_ladder[];
extern const size_t korvane_ladder_size;

#endif
