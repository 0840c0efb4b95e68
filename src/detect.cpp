// korvane_detect: why a line of korvane's report is there or missing.
//
// Every fact printed comes from the details the decisions hand back, so the
// explanation cannot disagree with what korvane (and, for AVX-512,
// korvane_bench) decides. One fact per line, "topic: fact", in a fixed order
// and wording, for people and for grep.
#include "korvane.h"

#include <cinttypes>
#include <cstdio>

namespace {

const char *const kNoLevel = "none";

// "the SSE state", "the AVX state" or "the SSE and AVX states".
const char *states_named(uint64_t states) {
  switch (states & simd_avx_states) {
  case simd_sse_state:
    return "the SSE state";
  case simd_avx_state:
    return "the AVX state";
  default:
    return "the SSE and AVX states";
  }
}

// The user state components of XCR0 (and of leaf 13's list), by bit, as
// the processors' manuals name them. The supervisor states (PT, PASID, CET,
// HDC, UINTR, LBR, HWP) live in IA32_XSS instead; an XCR0 bit without a
// name is printed by its number.
struct StateName {
  int bit;
  const char *name;
};
const StateName kStateNames[] = {
    {0, "x87"},    {1, "SSE"},       {2, "AVX"},        {3, "BNDREGS"},
    {4, "BNDCSR"}, {5, "opmask"},    {6, "ZMM_Hi256"},  {7, "Hi16_ZMM"},
    {9, "PKRU"},   {17, "XTILECFG"}, {18, "XTILEDATA"}, {19, "APX"},
    {62, "LWP"},
};

const char *state_name(int bit) {
  for (const StateName &s : kStateNames)
    if (s.bit == bit)
      return s.name;
  return nullptr;
}

void print_states(const char *topic, uint64_t states) {
  printf("%s: 0x%" PRIx64 " (", topic, states);
  const char *gap = "";
  for (int bit = 0; bit < 64; ++bit) {
    if ((states >> bit) & 1u) {
      if (const char *name = state_name(bit))
        printf("%s%s", gap, name);
      else
        printf("%sbit %d", gap, bit);
      gap = " ";
    }
  }
  if (*gap == '\0')
    printf("none");
  printf(")\n");
}

void explain_sse(const simd_sse_detail &d, int level) {
  printf("sse announced:");
  bool any = false;
  for (const simd_rung &rung : simd_sse_rungs) {
    if (simd_announces(d.leaf1, rung)) {
      printf(" %s", rung.name);
      any = true;
    }
  }
  printf("%s\n", any ? "" : " none");

  if (d.ladder == simd_sse_top) {
    printf("sse ladder: %s, the top rung\n", simd_sse_rungs[d.ladder - 1].name);
  } else {
    const simd_rung &missing = simd_sse_rungs[d.ladder];
    printf("sse ladder: %s: %s is not announced (leaf 1 %s bit %d)\n",
           d.ladder ? simd_sse_rungs[d.ladder - 1].name : kNoLevel,
           missing.name, missing.reg == SIMD_EDX ? "EDX" : "ECX", missing.bit);
  }

  switch (d.stop) {
  case SIMD_SSE_NO_FLAG:
    printf("sse instruction: not tried\n");
    break;
  case SIMD_SSE_TRAPPED:
    printf("sse instruction: trapped (SIGILL)\n");
    break;
  case SIMD_SSE_USABLE:
    printf("sse instruction: ran\n");
    break;
  }

  printf("sse level: %d (%s)\n", level,
         level ? simd_sse_rungs[level - 1].name : kNoLevel);

  switch (d.stop) {
  case SIMD_SSE_NO_FLAG:
    printf("sse first failed test: CPUID SSE flag\n"
           "sse why: CPUID leaf 1 does not announce SSE (EDX bit 25), so no "
           "SSE instruction was tried\n");
    break;
  case SIMD_SSE_TRAPPED:
    printf("sse first failed test: SSE instruction\n"
           "sse why: CPUID announces SSE, but the SSE instruction trapped, so "
           "the operating system has not enabled SSE\n");
    break;
  case SIMD_SSE_USABLE:
    printf("sse first failed test: none\n"
           "sse why: CPUID announces SSE%s%s and the SSE instruction ran\n",
           d.ladder > 1 ? " up to " : "",
           d.ladder > 1 ? simd_sse_rungs[d.ladder - 1].name : "");
    break;
  }
}

// Where the decision skipped basic leaves above the highest one, what it
// did without them: " (leaf 7 and leaf 13 not present: highest basic leaf
// is 6)", or "" where every leaf it needed was there.
struct Absent {
  char text[80];
};
Absent absent_leaves(const simd_avx_detail &d) {
  const bool no7 = d.stop != SIMD_AVX_NO_FLAG && d.max_leaf < simd_avx2_leaf;
  const bool no13 = d.stop >= SIMD_AVX_LEAF13 && d.max_leaf < simd_states_leaf;
  Absent a = {};
  if (no7 || no13)
    snprintf(a.text, sizeof a.text,
             " (%s not present: highest basic leaf is %" PRIu32 ")",
             no7 && no13 ? "leaf 7 and leaf 13"
             : no7       ? "leaf 7"
                         : "leaf 13",
             d.max_leaf);
  return a;
}

void explain_avx(const simd_avx_detail &d, int level) {
  const char *const announced = d.hardware == 2 ? "AVX and AVX2" : "AVX";
  const bool read_osxsave = d.stop >= SIMD_AVX_NO_OSXSAVE;
  const bool past_osxsave = d.stop >= SIMD_AVX_LEAF13;
  const bool has_leaf13 = d.max_leaf >= simd_states_leaf;
  const bool read_xcr0 = d.stop >= SIMD_AVX_XCR0;
  const Absent absent = absent_leaves(d);

  printf("avx announced: %s\n", d.hardware == 2   ? "AVX AVX2"
                                : d.hardware == 1 ? "AVX"
                                                  : "none");
  printf("avx osxsave: %s\n", !read_osxsave               ? "not read"
                              : simd_bit(d.leaf1_ecx, 27) ? "set"
                                                          : "clear");
  if (!past_osxsave)
    printf("avx leaf 13 states: not read\n");
  else if (!has_leaf13)
    printf("avx leaf 13 states: not present (highest basic leaf is %" PRIu32
           ")\n",
           d.max_leaf);
  else
    print_states("avx leaf 13 states", d.leaf13_eax);
  if (read_xcr0)
    print_states("avx xcr0", d.xcr0);
  else
    printf("avx xcr0: not read\n");

  printf("avx level: %d (%s)\n", level,
         level == 2   ? "AVX2"
         : level == 1 ? "AVX"
                      : kNoLevel);

  // What CPUID showed before XCR0 was asked.
  const char *const listed =
      has_leaf13 ? " and leaf 13 lists the SSE and AVX states" : "";
  switch (d.stop) {
  case SIMD_AVX_NO_FLAG:
    printf("avx first failed test: CPUID AVX flag\n"
           "avx why: CPUID leaf 1 does not announce AVX (ECX bit 28)\n");
    break;
  case SIMD_AVX_NO_OSXSAVE:
    // The same register says whether the processor has XSAVE at all.
    printf("avx first failed test: OSXSAVE\n"
           "avx why: CPUID announces %s, but OSXSAVE (leaf 1 ECX bit 27) is "
           "clear, so %s%s\n",
           announced,
           simd_bit(d.leaf1_ecx, 26)
               ? "the operating system has not enabled XSAVE"
               : "the processor has no XSAVE (leaf 1 ECX bit 26) to save "
                 "the AVX registers with",
           absent.text);
    break;
  case SIMD_AVX_LEAF13:
    printf("avx first failed test: leaf 13 states\n"
           "avx why: CPUID announces %s and OSXSAVE, but leaf 13 is 0x%" PRIx32
           " and lacks %s, so the processor cannot save the AVX registers%s\n",
           announced, d.leaf13_eax, states_named(~uint64_t(d.leaf13_eax)),
           absent.text);
    break;
  case SIMD_AVX_XCR0:
    printf("avx first failed test: XCR0\n"
           "avx why: CPUID announces %s%s, but XCR0 is 0x%" PRIx64
           ", so the operating system has not enabled %s%s\n",
           announced, listed, d.xcr0, states_named(~d.xcr0), absent.text);
    break;
  case SIMD_AVX_USABLE:
    printf("avx first failed test: none\n");
    if (has_leaf13)
      printf("avx why: CPUID announces %s, leaf 13 lists the SSE and AVX "
             "states and XCR0 enables both%s\n",
             announced, absent.text);
    else
      printf("avx why: CPUID announces %s and XCR0 enables the SSE and AVX "
             "states%s\n",
             announced, absent.text);
    break;
  }
}

// Those of the states AVX-512 code needs that `states` holds, by name, in
// the order of their bits: "the AVX state", "the opmask, ZMM_Hi256 and
// Hi16_ZMM states". At most six names: the text always fits.
struct States {
  char text[80];
};
States avx512_states_named(uint64_t states) {
  const uint64_t named = states & simd_avx512_states;
  int total = 0;
  for (int bit = 0; bit < 8; ++bit)
    total += int(named >> bit & 1u);
  States s = {};
  int used = snprintf(s.text, sizeof s.text, "the"), n = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(named >> bit & 1u))
      continue;
    ++n;
    used += snprintf(s.text + used, sizeof s.text - size_t(used), "%s%s",
                     n == 1       ? " "
                     : n == total ? " and "
                                  : ", ",
                     state_name(bit));
  }
  snprintf(s.text + used, sizeof s.text - size_t(used), " state%s",
           total > 1 ? "s" : "");
  return s;
}

// Which kernels korvane runs and skips here, by the very rule it runs them.
void list_kernels(int sse, int avx) {
  const bool lines[] = {true, false};
  for (bool runs : lines) {
    printf("korvane %s:", runs ? "runs" : "skips");
    bool any = false;
    for (const korvane_kernel_entry &k : korvane_kernel_table) {
      if (korvane_kernel_runs(k.needs, sse, avx) == runs) {
        printf(" %s", k.name);
        any = true;
      }
    }
    printf("%s\n", any ? "" : " none");
  }
}

} // namespace

korvane_fact korvane_avx512_fact(const simd_avx512_detail &d) {
  korvane_fact f = {};
  switch (d.stop) {
  case SIMD_AVX512_NO_LEAF7:
    snprintf(f.text, sizeof f.text,
             "not usable: leaf 7 not present (highest basic leaf is %" PRIu32
             ")",
             d.max_leaf);
    break;
  case SIMD_AVX512_NO_FLAG:
    snprintf(f.text, sizeof f.text,
             "not usable: CPUID leaf 7 does not announce AVX-512F (EBX bit "
             "16)");
    break;
  case SIMD_AVX512_NO_OSXSAVE:
    snprintf(f.text, sizeof f.text,
             "not usable: OSXSAVE is clear, so the system has not enabled "
             "XSAVE");
    break;
  case SIMD_AVX512_XCR0:
    snprintf(f.text, sizeof f.text,
             "not usable: XCR0 is 0x%" PRIx64
             " and lacks %s, so the operating system does not save the "
             "AVX-512 registers",
             d.xcr0, avx512_states_named(~d.xcr0).text);
    break;
  case SIMD_AVX512_USABLE:
    snprintf(f.text, sizeof f.text,
             "usable: CPUID leaf 7 announces AVX-512F and XCR0 0x%" PRIx64
             " enables %s",
             d.xcr0, avx512_states_named(simd_zmm_states).text);
    break;
  }
  return f;
}

int korvane_detect_main(simd_cpuid_func cpuid, simd_xcr0_func xcr0,
                        int (*sse_runs)()) {
  printf("korvane_detect v" KORVANE_VERSION " (%dbit, %s)\n", korvane_bits,
         KORVANE_COMPILER);
  char brand[49] = {};
  simd_cpu_brand(brand, cpuid);
  printf("cpu: %s\n", brand);

  // The order korvane asks in: SSE first, then AVX.
  simd_sse_detail sse;
  const int sse_level = simd_sse_level(cpuid, sse_runs, &sse);
  explain_sse(sse, sse_level);
  simd_avx_detail avx;
  const int avx_level = simd_avx_level(cpuid, xcr0, &avx);
  explain_avx(avx, avx_level);
  // Asked after korvane's two, which it leaves as they are: korvane never
  // asks it, only korvane_bench, for kernels of its own.
  simd_avx512_detail avx512;
  simd_avx512_level(cpuid, xcr0, &avx512);
  printf("avx512 (korvane-bench only): %s\n", korvane_avx512_fact(avx512).text);

  list_kernels(sse_level, avx_level);
  return korvane_report_status("korvane_detect");
}
