// The adder's own limits, in registers, with no memory: one dependent chain
// of adds shows its latency, enough independent chains to fill every adder
// show its throughput. The vector adds of SSE, AVX and AVX-512, and the
// scalar add of this build's ordinary code, the one korvane_base is made
// of.
#ifndef KORVANE_BENCH_ADDER_H
#define KORVANE_BENCH_ADDER_H

#include "kernels.h"
#include "platform.h"

#include <cstddef>

// Each runs `rounds` rounds of korvane_adder_round_adds adds and returns a
// lane of the result, so that no add is dead code.
typedef float (*korvane_adder)(size_t rounds);

// More chains than any x86 core's latency times its adders needs (three
// cycles times two adders here, four times two on some), and few enough to
// stay in the registers beside the addend: twelve of x86-64's sixteen; in
// the eight of 32-bit x86, seven, which still fill two adders three cycles
// deep.
const size_t korvane_adder_chains =
    KORVANE_VECTOR_REGISTERS > 12 ? 12 : KORVANE_VECTOR_REGISTERS - 1;
static_assert(korvane_adder_chains < KORVANE_VECTOR_REGISTERS,
              "the throughput chains and their addend must fit in registers");
// A round of the latency chain makes as many adds as one of the throughput
// chains: one per chain.
const size_t korvane_adder_round_adds = korvane_adder_chains;

struct korvane_adder_entry {
  const char *name; // "limit/add_latency/sse" and so on
  korvane_adder adder;
  korvane_isa needs;
  size_t lanes;
  bool latency; // one chain (latency) or korvane_adder_chains (throughput)
};

extern const korvane_adder_entry korvane_adders[];
extern const size_t korvane_adders_size;

#endif
