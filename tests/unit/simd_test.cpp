#include "korvane.h"
#include "simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- A processor made of register values ----------------------------------

struct FakeCpu {
  uint32_t max_basic = 0x16; // leaf 0's EAX
  uint32_t leaf1_ecx = 0, leaf1_edx = 0, leaf7_ebx = 0, leaf13_eax = 0;
  uint32_t max_extended = 0x80000000u;
  uint64_t xcr0 = 0;
  int probe = 1;
  // What the detection asked for.
  std::vector<uint32_t> leaves;
  int xcr0_reads = 0, probes = 0;
};

FakeCpu *g_cpu = nullptr;

// A basic leaf this model has no data for answers with bits everywhere, so
// a decision that takes it for leaf 7 or 13 sees AVX2 or a wrong state list.
const uint32_t kOtherLeaf[4] = {0x4, 0xffffffffu, 0xffffffffu, 0xffffffffu};

void fake_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t *out) {
  EXPECT_EQ(subleaf, 0u);
  g_cpu->leaves.push_back(leaf);
  // Whatever a test asks, no leaf above the highest of its range is read.
  if (leaf < 0x80000000u) {
    EXPECT_LE(leaf, g_cpu->max_basic) << "a basic leaf above the highest";
  } else {
    EXPECT_LE(leaf, g_cpu->max_extended)
        << "an extended leaf above the highest";
  }
  memset(out, 0, 16);
  // As Intel's processors do, a basic leaf above the highest answers with
  // the highest one's data.
  if (leaf < 0x80000000u && leaf > g_cpu->max_basic)
    leaf = g_cpu->max_basic;
  if (leaf == 0) {
    out[SIMD_EAX] = g_cpu->max_basic;
  } else if (leaf == 1) {
    out[SIMD_ECX] = g_cpu->leaf1_ecx;
    out[SIMD_EDX] = g_cpu->leaf1_edx;
  } else if (leaf == 7) {
    out[SIMD_EBX] = g_cpu->leaf7_ebx;
  } else if (leaf == 13) {
    out[SIMD_EAX] = g_cpu->leaf13_eax;
  } else if (leaf < 0x80000000u) {
    memcpy(out, kOtherLeaf, 16);
  } else if (leaf == 0x80000000u) {
    out[SIMD_EAX] = g_cpu->max_extended;
  } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
    for (uint32_t i = 0; i < 4; ++i) // bytes 'A'.., distinct per leaf
      out[i] = 0x01010101u * (0x41 + 4 * (leaf - 0x80000002u) + i);
  }
}

uint64_t fake_xcr0() {
  ++g_cpu->xcr0_reads;
  return g_cpu->xcr0;
}

int fake_sse_runs() {
  ++g_cpu->probes;
  return g_cpu->probe;
}

class WithFakeCpu : public testing::Test {
protected:
  void SetUp() override { g_cpu = &cpu; }
  void TearDown() override { g_cpu = nullptr; }
  FakeCpu cpu;
};

constexpr uint32_t bit(int n) { return 1u << n; }

// ---- SSE ladder -------------------------------------------------------------

const uint32_t kSse = bit(25), kSse2 = bit(26);    // EDX
const uint32_t kSse3 = bit(0), kSsse3 = bit(9);    // ECX
const uint32_t kSse41 = bit(19), kSse42 = bit(20); // ECX
const uint32_t kAllSseEcx = kSse3 | kSsse3 | kSse41 | kSse42;

struct SseCase {
  const char *what;
  uint32_t edx, ecx;
  int probe;
  int level;
  int ladder; // the rung the climb reaches, whatever the probe says
  simd_sse_stop stop;
  const char *announced; // every flag set, in the ladder's order
};

const SseCase kSseCases[] = {
    {"no SSE", 0, 0, 1, 0, 0, SIMD_SSE_NO_FLAG, "none"},
    {"SSE2 and up but no SSE", kSse2, kAllSseEcx, 1, 0, 0, SIMD_SSE_NO_FLAG,
     "SSE2 SSE3 SSSE3 SSE4.1 SSE4.2"},
    {"SSE", kSse, 0, 1, 1, 1, SIMD_SSE_USABLE, "SSE"},
    {"SSE3 without SSE2", kSse, kSse3, 1, 1, 1, SIMD_SSE_USABLE, "SSE SSE3"},
    {"SSE2", kSse | kSse2, 0, 1, 2, 2, SIMD_SSE_USABLE, "SSE SSE2"},
    {"SSE3", kSse | kSse2, kSse3, 1, 3, 3, SIMD_SSE_USABLE, "SSE SSE2 SSE3"},
    {"SSE4.1 and 4.2 without SSSE3", kSse | kSse2, kSse3 | kSse41 | kSse42, 1,
     3, 3, SIMD_SSE_USABLE, "SSE SSE2 SSE3 SSE4.1 SSE4.2"},
    {"SSSE3", kSse | kSse2, kSse3 | kSsse3, 1, 4, 4, SIMD_SSE_USABLE,
     "SSE SSE2 SSE3 SSSE3"},
    {"SSE4.1", kSse | kSse2, kSse3 | kSsse3 | kSse41, 1, 5, 5, SIMD_SSE_USABLE,
     "SSE SSE2 SSE3 SSSE3 SSE4.1"},
    {"SSE4.2", kSse | kSse2, kAllSseEcx, 1, 6, 6, SIMD_SSE_USABLE,
     "SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2"},
    {"all flags but the probe traps", kSse | kSse2, kAllSseEcx, 0, 0, 6,
     SIMD_SSE_TRAPPED, "SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2"},
};

void set_sse(FakeCpu &cpu, const SseCase &c) {
  cpu = FakeCpu();
  cpu.leaf1_edx = c.edx;
  cpu.leaf1_ecx = c.ecx;
  cpu.probe = c.probe;
}

TEST_F(WithFakeCpu, SseLevelClimbsToTheFirstMissingFlag) {
  for (const SseCase &c : kSseCases) {
    SCOPED_TRACE(c.what);
    set_sse(cpu, c);
    EXPECT_EQ(simd_sse_level(fake_cpuid, fake_sse_runs), c.level);
    EXPECT_EQ(cpu.leaves, std::vector<uint32_t>{1});
    // The probe runs exactly when the processor announces SSE.
    EXPECT_EQ(cpu.probes, (c.edx & kSse) ? 1 : 0);
  }
}

// Asked for its details, the decision still returns the same level after
// the same queries, and says where it stopped.
TEST_F(WithFakeCpu, SseLevelReportsWhereItStopped) {
  for (const SseCase &c : kSseCases) {
    SCOPED_TRACE(c.what);
    set_sse(cpu, c);
    simd_sse_detail d;
    memset(&d, 0x5a, sizeof d); // nothing of a caller's value may survive
    EXPECT_EQ(simd_sse_level(fake_cpuid, fake_sse_runs, &d), c.level);
    EXPECT_EQ(cpu.leaves, std::vector<uint32_t>{1});
    EXPECT_EQ(cpu.probes, (c.edx & kSse) ? 1 : 0);
    EXPECT_EQ(d.stop, c.stop);
    EXPECT_EQ(d.ladder, c.ladder);
    EXPECT_EQ(d.leaf1[SIMD_EDX], c.edx);
    EXPECT_EQ(d.leaf1[SIMD_ECX], c.ecx);
  }
}

// ---- AVX level --------------------------------------------------------------

const uint32_t kAvx = bit(28), kOsxsave = bit(27); // leaf 1 ECX
const uint32_t kXsave = bit(26);                   // leaf 1 ECX
const uint32_t kAvx2 = bit(5);                     // leaf 7 EBX

struct AvxCase {
  const char *what;
  uint32_t max_basic, ecx, leaf7_ebx, leaf13_eax;
  uint64_t xcr0;
  int level, hardware;
  std::vector<uint32_t> leaves;
  int xcr0_reads;
  simd_avx_stop stop;
  const char *why; // korvane_detect's explanation
};

const std::vector<uint32_t> kAllLeaves = {1, 0, 7, 1, 13};
const uint64_t kX87 = 1;
const uint32_t kLeaves = 0x16; // enough for every leaf the decision reads

const AvxCase kAvxCases[] = {
    {"no AVX",
     kLeaves,
     kOsxsave,
     kAvx2,
     7,
     7,
     0,
     0,
     {1},
     0,
     SIMD_AVX_NO_FLAG,
     "CPUID leaf 1 does not announce AVX (ECX bit 28)"},
    {"AVX", kLeaves, kAvx | kOsxsave, 0, 7, 7, 1, 1, kAllLeaves, 1,
     SIMD_AVX_USABLE,
     "CPUID announces AVX, leaf 13 lists the SSE and AVX states and XCR0 "
     "enables both"},
    {"AVX and AVX2", kLeaves, kAvx | kOsxsave, kAvx2, 7, 7, 2, 2, kAllLeaves, 1,
     SIMD_AVX_USABLE,
     "CPUID announces AVX and AVX2, leaf 13 lists the SSE and AVX states and "
     "XCR0 enables both"},
    {"AVX2 without XSAVE",
     kLeaves,
     kAvx,
     kAvx2,
     7,
     7,
     0,
     2,
     {1, 0, 7, 1},
     0,
     SIMD_AVX_NO_OSXSAVE,
     "CPUID announces AVX and AVX2, but OSXSAVE (leaf 1 ECX bit 27) is clear, "
     "so the processor has no XSAVE (leaf 1 ECX bit 26) to save the AVX "
     "registers with"},
    {"XSAVE not enabled",
     kLeaves,
     kAvx | kXsave,
     0,
     7,
     7,
     0,
     1,
     {1, 0, 7, 1},
     0,
     SIMD_AVX_NO_OSXSAVE,
     "CPUID announces AVX, but OSXSAVE (leaf 1 ECX bit 27) is clear, so the "
     "operating system has not enabled XSAVE"},
    {"leaf 13 without the AVX state", kLeaves, kAvx | kOsxsave, kAvx2,
     kX87 | bit(1), 7, 0, 2, kAllLeaves, 0, SIMD_AVX_LEAF13,
     "CPUID announces AVX and AVX2 and OSXSAVE, but leaf 13 is 0x3 and lacks "
     "the AVX state, so the processor cannot save the AVX registers"},
    {"leaf 13 without the SSE state", kLeaves, kAvx | kOsxsave, kAvx2,
     kX87 | bit(2), 7, 0, 2, kAllLeaves, 0, SIMD_AVX_LEAF13,
     "CPUID announces AVX and AVX2 and OSXSAVE, but leaf 13 is 0x5 and lacks "
     "the SSE state, so the processor cannot save the AVX registers"},
    {"XCR0 without the AVX state", kLeaves, kAvx | kOsxsave, kAvx2, 7,
     kX87 | bit(1), 0, 2, kAllLeaves, 1, SIMD_AVX_XCR0,
     "CPUID announces AVX and AVX2 and leaf 13 lists the SSE and AVX states, "
     "but XCR0 is 0x3, so the operating system has not enabled the AVX "
     "state"},
    {"XCR0 without the SSE state", kLeaves, kAvx | kOsxsave, kAvx2, 7,
     kX87 | bit(2), 0, 2, kAllLeaves, 1, SIMD_AVX_XCR0,
     "CPUID announces AVX and AVX2 and leaf 13 lists the SSE and AVX states, "
     "but XCR0 is 0x5, so the operating system has not enabled the SSE "
     "state"},
    {"more states than needed", kLeaves, kAvx | kOsxsave, 0, 0xe7, 0xe7, 1, 1,
     kAllLeaves, 1, SIMD_AVX_USABLE,
     "CPUID announces AVX, leaf 13 lists the SSE and AVX states and XCR0 "
     "enables both"},
    // A capped highest basic leaf: what lies above it is never read. Without
    // leaf 7 AVX2 is not announced; without leaf 13 XCR0 decides alone,
    // since the processor refuses an XCR0 with a state it cannot save.
    {"highest basic leaf 1",
     1,
     kAvx | kOsxsave,
     kAvx2,
     7,
     7,
     1,
     1,
     {1, 0, 1},
     1,
     SIMD_AVX_USABLE,
     "CPUID announces AVX and XCR0 enables the SSE and AVX states (leaf 7 and "
     "leaf 13 not present: highest basic leaf is 1)"},
    {"highest basic leaf 6",
     6,
     kAvx | kOsxsave,
     kAvx2,
     7,
     7,
     1,
     1,
     {1, 0, 1},
     1,
     SIMD_AVX_USABLE,
     "CPUID announces AVX and XCR0 enables the SSE and AVX states (leaf 7 and "
     "leaf 13 not present: highest basic leaf is 6)"},
    {"highest basic leaf 12",
     12,
     kAvx | kOsxsave,
     kAvx2,
     7,
     7,
     2,
     2,
     {1, 0, 7, 1},
     1,
     SIMD_AVX_USABLE,
     "CPUID announces AVX and AVX2 and XCR0 enables the SSE and AVX states "
     "(leaf 13 not present: highest basic leaf is 12)"},
    {"highest basic leaf 6, XCR0 without the AVX state",
     6,
     kAvx | kOsxsave,
     kAvx2,
     7,
     kX87 | bit(1),
     0,
     1,
     {1, 0, 1},
     1,
     SIMD_AVX_XCR0,
     "CPUID announces AVX, but XCR0 is 0x3, so the operating system has not "
     "enabled the AVX state (leaf 7 and leaf 13 not present: highest basic "
     "leaf is 6)"},
    {"highest basic leaf 4, XSAVE not enabled",
     4,
     kAvx | kXsave,
     kAvx2,
     7,
     7,
     0,
     1,
     {1, 0, 1},
     0,
     SIMD_AVX_NO_OSXSAVE,
     "CPUID announces AVX, but OSXSAVE (leaf 1 ECX bit 27) is clear, so the "
     "operating system has not enabled XSAVE (leaf 7 not present: highest "
     "basic leaf is 4)"},
};

void set_avx(FakeCpu &cpu, const AvxCase &c) {
  cpu = FakeCpu();
  cpu.max_basic = c.max_basic;
  cpu.leaf1_ecx = c.ecx;
  cpu.leaf7_ebx = c.leaf7_ebx;
  cpu.leaf13_eax = c.leaf13_eax;
  cpu.xcr0 = c.xcr0;
}

bool asked(const std::vector<uint32_t> &leaves, uint32_t leaf) {
  return std::find(leaves.begin(), leaves.end(), leaf) != leaves.end();
}

TEST_F(WithFakeCpu, AvxLevelNeedsTheProcessorAndTheSystem) {
  for (const AvxCase &c : kAvxCases) {
    SCOPED_TRACE(c.what);
    set_avx(cpu, c);
    EXPECT_EQ(simd_avx_level(fake_cpuid, fake_xcr0), c.level);
    EXPECT_EQ(cpu.leaves, c.leaves);
    EXPECT_EQ(cpu.xcr0_reads, c.xcr0_reads);
  }
}

TEST_F(WithFakeCpu, AvxLevelReportsWhereItStopped) {
  for (const AvxCase &c : kAvxCases) {
    SCOPED_TRACE(c.what);
    set_avx(cpu, c);
    simd_avx_detail d;
    memset(&d, 0x5a, sizeof d);
    EXPECT_EQ(simd_avx_level(fake_cpuid, fake_xcr0, &d), c.level);
    EXPECT_EQ(cpu.leaves, c.leaves);
    EXPECT_EQ(cpu.xcr0_reads, c.xcr0_reads);
    EXPECT_EQ(d.stop, c.stop);
    EXPECT_EQ(d.hardware, c.hardware);
    // What was not read stays 0.
    EXPECT_EQ(d.max_leaf, c.leaves.size() > 1 ? c.max_basic : 0);
    EXPECT_EQ(d.leaf13_eax, asked(c.leaves, 13) ? c.leaf13_eax : 0);
    EXPECT_EQ(d.xcr0, c.xcr0_reads ? c.xcr0 : 0);
  }
}

// ---- AVX-512 level
// -----------------------------------------------------------

const uint32_t kAvx512f = bit(16); // leaf 7 EBX
// Other AVX-512 flags of leaf 7 EBX (DQ, CD, BW, VL): none stands for F.
const uint32_t kAvx512Others = bit(17) | bit(28) | bit(30) | bit(31);

struct Avx512Case {
  const char *what;
  uint32_t max_basic, ecx, leaf7_ebx;
  uint64_t xcr0;
  int level;
  std::vector<uint32_t> leaves;
  int xcr0_reads;
  simd_avx512_stop stop;
  const char *fact; // korvane_detect's avx512 line, after the topic
};

const std::vector<uint32_t> kAvx512Leaves = {0, 7, 1};
const char *const kAvx512Absent = "not usable: CPUID leaf 7 does not announce "
                                  "AVX-512F (EBX bit 16)";

const Avx512Case kAvx512Cases[] = {
    {"all set", kLeaves, kOsxsave, kAvx512f | kAvx2, 0xe7, 1, kAvx512Leaves, 1,
     SIMD_AVX512_USABLE,
     "usable: CPUID leaf 7 announces AVX-512F and XCR0 0xe7 enables the "
     "opmask, ZMM_Hi256 and Hi16_ZMM states"},
    {"all set and more states", kLeaves, kOsxsave, kAvx512f, 0x2e7, 1,
     kAvx512Leaves, 1, SIMD_AVX512_USABLE,
     "usable: CPUID leaf 7 announces AVX-512F and XCR0 0x2e7 enables the "
     "opmask, ZMM_Hi256 and Hi16_ZMM states"},
    {"highest basic leaf 7", 7, kOsxsave, kAvx512f, 0xe7, 1, kAvx512Leaves, 1,
     SIMD_AVX512_USABLE,
     "usable: CPUID leaf 7 announces AVX-512F and XCR0 0xe7 enables the "
     "opmask, ZMM_Hi256 and Hi16_ZMM states"},
    {"AVX2 only",
     kLeaves,
     kOsxsave,
     kAvx2,
     0xe7,
     0,
     {0, 7},
     0,
     SIMD_AVX512_NO_FLAG,
     kAvx512Absent},
    {"other AVX-512 flags without F",
     kLeaves,
     kOsxsave,
     kAvx512Others,
     0xe7,
     0,
     {0, 7},
     0,
     SIMD_AVX512_NO_FLAG,
     kAvx512Absent},
    // Above the highest basic leaf the fake answers with all bits set, so a
    // decision that read leaf 7 there would see AVX-512F announced.
    {"highest basic leaf 6",
     6,
     kOsxsave,
     kAvx512f,
     0xe7,
     0,
     {0},
     0,
     SIMD_AVX512_NO_LEAF7,
     "not usable: leaf 7 not present (highest basic leaf is 6)"},
    {"highest basic leaf 1",
     1,
     kOsxsave,
     kAvx512f,
     0xe7,
     0,
     {0},
     0,
     SIMD_AVX512_NO_LEAF7,
     "not usable: leaf 7 not present (highest basic leaf is 1)"},
    {"OSXSAVE clear", kLeaves, kXsave, kAvx512f, 0xe7, 0, kAvx512Leaves, 0,
     SIMD_AVX512_NO_OSXSAVE,
     "not usable: OSXSAVE is clear, so the system has not enabled XSAVE"},
    {"XCR0 without the opmask state", kLeaves, kOsxsave, kAvx512f, 0xc7, 0,
     kAvx512Leaves, 1, SIMD_AVX512_XCR0,
     "not usable: XCR0 is 0xc7 and lacks the opmask state, so the operating "
     "system does not save the AVX-512 registers"},
    {"XCR0 without the ZMM_Hi256 state", kLeaves, kOsxsave, kAvx512f, 0xa7, 0,
     kAvx512Leaves, 1, SIMD_AVX512_XCR0,
     "not usable: XCR0 is 0xa7 and lacks the ZMM_Hi256 state, so the "
     "operating system does not save the AVX-512 registers"},
    {"XCR0 without the Hi16_ZMM state", kLeaves, kOsxsave, kAvx512f, 0x267, 0,
     kAvx512Leaves, 1, SIMD_AVX512_XCR0,
     "not usable: XCR0 is 0x267 and lacks the Hi16_ZMM state, so the "
     "operating system does not save the AVX-512 registers"},
    {"XCR0 of an AVX system", kLeaves, kOsxsave, kAvx512f, 0x7, 0,
     kAvx512Leaves, 1, SIMD_AVX512_XCR0,
     "not usable: XCR0 is 0x7 and lacks the opmask, ZMM_Hi256 and Hi16_ZMM "
     "states, so the operating system does not save the AVX-512 registers"},
    // The states below AVX-512's own count as much.
    {"XCR0 without the AVX state", kLeaves, kOsxsave, kAvx512f, 0xe3, 0,
     kAvx512Leaves, 1, SIMD_AVX512_XCR0,
     "not usable: XCR0 is 0xe3 and lacks the AVX state, so the operating "
     "system does not save the AVX-512 registers"},
    {"XCR0 of an SSE system", kLeaves, kOsxsave, kAvx512f, 0x3, 0,
     kAvx512Leaves, 1, SIMD_AVX512_XCR0,
     "not usable: XCR0 is 0x3 and lacks the AVX, opmask, ZMM_Hi256 and "
     "Hi16_ZMM states, so the operating system does not save the AVX-512 "
     "registers"},
};

void set_avx512(FakeCpu &cpu, const Avx512Case &c) {
  cpu = FakeCpu();
  cpu.max_basic = c.max_basic;
  cpu.leaf1_ecx = c.ecx;
  cpu.leaf7_ebx = c.leaf7_ebx;
  cpu.xcr0 = c.xcr0;
}

TEST_F(WithFakeCpu, Avx512LevelNeedsLeaf7TheFlagAndTheSystem) {
  for (const Avx512Case &c : kAvx512Cases) {
    SCOPED_TRACE(c.what);
    set_avx512(cpu, c);
    simd_avx512_detail d;
    memset(&d, 0x5a, sizeof d);
    EXPECT_EQ(simd_avx512_level(fake_cpuid, fake_xcr0, &d), c.level);
    EXPECT_EQ(cpu.leaves, c.leaves);
    EXPECT_EQ(cpu.xcr0_reads, c.xcr0_reads);
    EXPECT_EQ(d.stop, c.stop);
    // What was not read stays 0.
    EXPECT_EQ(d.max_leaf, c.max_basic);
    EXPECT_EQ(d.leaf7_ebx, asked(c.leaves, 7) ? c.leaf7_ebx : 0);
    EXPECT_EQ(d.leaf1_ecx, asked(c.leaves, 1) ? c.ecx : 0);
    EXPECT_EQ(d.xcr0, c.xcr0_reads ? c.xcr0 : 0);
    // Without its details the decision is the same, after the same queries.
    set_avx512(cpu, c);
    EXPECT_EQ(simd_avx512_level(fake_cpuid, fake_xcr0), c.level);
    EXPECT_EQ(cpu.leaves, c.leaves);
  }
}

// ---- korvane_detect's explanation -----------------------------------------
//
// Over the same tables: the level it prints is the decision's, the test it
// names as failed is the one the decision stopped at, and what it says was
// read is what the decision read.

// Its lines as "topic: fact" pairs, in order; the first line has no topic.
std::vector<std::pair<std::string, std::string>> detect_report() {
  testing::internal::CaptureStdout();
  const int status = korvane_detect_main(fake_cpuid, fake_xcr0, fake_sse_runs);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  std::vector<std::pair<std::string, std::string>> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const size_t colon = line.find(": ");
    if (colon == std::string::npos)
      lines.emplace_back("", line);
    else
      lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  EXPECT_EQ(start, out.size()) << "the report ends with a newline";
  return lines;
}

// Every report has these lines, in this order, whatever the machine.
const char *const kDetectTopics[] = {"",
                                     "cpu",
                                     "sse announced",
                                     "sse ladder",
                                     "sse instruction",
                                     "sse level",
                                     "sse first failed test",
                                     "sse why",
                                     "avx announced",
                                     "avx osxsave",
                                     "avx leaf 13 states",
                                     "avx xcr0",
                                     "avx level",
                                     "avx first failed test",
                                     "avx why",
                                     "avx512 (korvane-bench only)",
                                     "korvane runs",
                                     "korvane skips"};

std::map<std::string, std::string>
detect_facts(const std::vector<std::pair<std::string, std::string>> &lines) {
  std::vector<std::string> topics;
  std::map<std::string, std::string> facts;
  for (const auto &line : lines) {
    topics.push_back(line.first);
    facts[line.first] = line.second;
  }
  EXPECT_EQ(topics, std::vector<std::string>(std::begin(kDetectTopics),
                                             std::end(kDetectTopics)));
  return facts;
}

TEST_F(WithFakeCpu, DetectExplainsTheSseLevel) {
  const std::map<simd_sse_stop, std::string> failed = {
      {SIMD_SSE_NO_FLAG, "CPUID SSE flag"},
      {SIMD_SSE_TRAPPED, "SSE instruction"},
      {SIMD_SSE_USABLE, "none"}};
  const std::map<simd_sse_stop, std::string> instruction = {
      {SIMD_SSE_NO_FLAG, "not tried"},
      {SIMD_SSE_TRAPPED, "trapped (SIGILL)"},
      {SIMD_SSE_USABLE, "ran"}};
  const char *const rungs[] = {"none",  "SSE",    "SSE2",  "SSE3",
                               "SSSE3", "SSE4.1", "SSE4.2"};
  for (const SseCase &c : kSseCases) {
    SCOPED_TRACE(c.what);
    set_sse(cpu, c);
    auto facts = detect_facts(detect_report());
    EXPECT_EQ(facts["sse announced"], c.announced);
    EXPECT_EQ(facts["sse level"],
              std::to_string(c.level) + " (" + rungs[c.level] + ")");
    EXPECT_EQ(facts["sse first failed test"], failed.at(c.stop));
    EXPECT_EQ(facts["sse instruction"], instruction.at(c.stop));
    // The ladder names the rung it reached and, below the top, the gap.
    const std::string ladder =
        c.ladder == 6 ? std::string("SSE4.2, the top rung")
                      : std::string(rungs[c.ladder]) + ": " +
                            rungs[c.ladder + 1] + " is not announced";
    EXPECT_EQ(facts["sse ladder"].substr(0, ladder.size()), ladder);
  }
}

TEST_F(WithFakeCpu, DetectExplainsTheAvxLevel) {
  const std::map<simd_avx_stop, std::string> failed = {
      {SIMD_AVX_NO_FLAG, "CPUID AVX flag"},
      {SIMD_AVX_NO_OSXSAVE, "OSXSAVE"},
      {SIMD_AVX_LEAF13, "leaf 13 states"},
      {SIMD_AVX_XCR0, "XCR0"},
      {SIMD_AVX_USABLE, "none"}};
  const char *const levels[] = {"0 (none)", "1 (AVX)", "2 (AVX2)"};
  const char *const announced[] = {"none", "AVX", "AVX AVX2"};
  for (const AvxCase &c : kAvxCases) {
    SCOPED_TRACE(c.what);
    set_avx(cpu, c);
    auto facts = detect_facts(detect_report());
    EXPECT_EQ(facts["avx announced"], announced[c.hardware]);
    EXPECT_EQ(facts["avx level"], levels[c.level]);
    EXPECT_EQ(facts["avx first failed test"], failed.at(c.stop));
    EXPECT_EQ(facts["avx why"], c.why);
    // It says it read OSXSAVE, leaf 13 and XCR0 exactly when the decision
    // did, and that leaf 13 is missing where the decision went without it.
    EXPECT_EQ(facts["avx osxsave"], c.stop == SIMD_AVX_NO_FLAG ? "not read"
                                    : (c.ecx & kOsxsave)       ? "set"
                                                               : "clear");
    const std::string &leaf13 = facts["avx leaf 13 states"];
    if (c.stop < SIMD_AVX_LEAF13) {
      EXPECT_EQ(leaf13, "not read");
    } else if (c.max_basic < 13) {
      EXPECT_EQ(leaf13, "not present (highest basic leaf is " +
                            std::to_string(c.max_basic) + ")");
    } else {
      EXPECT_EQ(leaf13.rfind("0x", 0), 0u) << leaf13;
    }
    EXPECT_EQ(facts["avx xcr0"] == "not read", c.xcr0_reads == 0);
  }
}

// The kernel lines follow both levels: each pair runs or is skipped as a
// whole, in korvane's order, and "none" stands for an empty list.
TEST_F(WithFakeCpu, DetectListsWhatKorvaneRunsAndSkips) {
  const struct {
    const char *what;
    uint32_t edx, ecx;
    const char *runs, *skips;
  } cases[] = {
      {"neither", 0, 0, "korvane_base",
       "korvane_sse korvane_sse_4loop korvane_avx korvane_avx_4loop"},
      {"SSE only", kSse | kSse2, 0,
       "korvane_base korvane_sse korvane_sse_4loop",
       "korvane_avx korvane_avx_4loop"},
      {"AVX only", 0, kAvx | kOsxsave,
       "korvane_base korvane_avx korvane_avx_4loop",
       "korvane_sse korvane_sse_4loop"},
      {"both", kSse | kSse2, kAvx | kOsxsave,
       "korvane_base korvane_sse korvane_sse_4loop korvane_avx "
       "korvane_avx_4loop",
       "none"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    cpu = FakeCpu();
    cpu.leaf1_edx = c.edx;
    cpu.leaf1_ecx = c.ecx;
    cpu.leaf13_eax = 7;
    cpu.xcr0 = 7;
    auto facts = detect_facts(detect_report());
    EXPECT_EQ(facts["korvane runs"], c.runs);
    EXPECT_EQ(facts["korvane skips"], c.skips);
  }
}

// Every state bit is named, or shown by its number: none hides.
TEST_F(WithFakeCpu, DetectNamesEveryStateBit) {
  const struct {
    uint64_t states;
    const char *shown;
  } cases[] = {
      {0x7, "0x7 (x87 SSE AVX)"},
      {0x6, "0x6 (SSE AVX)"},
      {0x207, "0x207 (x87 SSE AVX PKRU)"},
      {0x2ff,
       "0x2ff (x87 SSE AVX BNDREGS BNDCSR opmask ZMM_Hi256 Hi16_ZMM PKRU)"},
      {0xe0007, "0xe0007 (x87 SSE AVX XTILECFG XTILEDATA APX)"},
      {0x4000000000000007, "0x4000000000000007 (x87 SSE AVX LWP)"},
      {0x8000000000100507, "0x8000000000100507 (x87 SSE AVX bit 8 bit 10 "
                           "bit 20 bit 63)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    cpu = FakeCpu();
    cpu.leaf1_ecx = kAvx | kOsxsave;
    cpu.leaf13_eax = uint32_t(c.states);
    cpu.xcr0 = c.states;
    auto facts = detect_facts(detect_report());
    EXPECT_EQ(facts["avx xcr0"], c.shown);
    // Leaf 13's EAX holds the low 32 bits of the list.
    if (c.states >> 32 == 0) {
      EXPECT_EQ(facts["avx leaf 13 states"], c.shown);
    }
  }
}

// One line, after korvane's two decisions, which it leaves as they are:
// every other line is the one a processor without AVX-512F gets.
TEST_F(WithFakeCpu, DetectExplainsTheAvx512Level) {
  for (const Avx512Case &c : kAvx512Cases) {
    SCOPED_TRACE(c.what);
    set_avx512(cpu, c);
    cpu.leaf1_edx = kSse | kSse2;
    cpu.leaf1_ecx |= kAvx;
    cpu.leaf13_eax = 7;
    auto lines = detect_report();
    auto facts = detect_facts(lines);
    EXPECT_EQ(facts["avx512 (korvane-bench only)"], c.fact);

    cpu.leaf7_ebx &= ~kAvx512f;
    auto without = detect_report();
    ASSERT_EQ(lines.size(), without.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].first != "avx512 (korvane-bench only)") {
        EXPECT_EQ(lines[i], without[i]);
      }
    }
  }
}

// ---- Real processors -------------------------------------------------------
//
// What CPUID and XGETBV answered on real machines, as far as the decisions
// read it: leaf 0 EAX, leaf 1 ECX and EDX, leaf 7 EBX, leaf 13 EAX and
// XCR0.
struct RealCpu {
  const char *what;
  uint32_t max_basic, leaf1_ecx, leaf1_edx, leaf7_ebx, leaf13_eax;
  uint64_t xcr0;
  int sse, avx, avx512;
  const char *avx512_fact;
};

const RealCpu kRealCpus[] = {
    {"AMD EPYC (Zen 5) under Linux 7.3, with AVX-512", 0x1c, 0xfffa3203,
     0x178bfbfd, 0xf1bf07ab, 0xe7, 0xe7, 6, 2, 1,
     "usable: CPUID leaf 7 announces AVX-512F and XCR0 0xe7 enables the "
     "opmask, ZMM_Hi256 and Hi16_ZMM states"},
};

TEST_F(WithFakeCpu, RealProcessorsGetTheirLevels) {
  for (const RealCpu &r : kRealCpus) {
    SCOPED_TRACE(r.what);
    cpu = FakeCpu();
    cpu.max_basic = r.max_basic;
    cpu.leaf1_ecx = r.leaf1_ecx;
    cpu.leaf1_edx = r.leaf1_edx;
    cpu.leaf7_ebx = r.leaf7_ebx;
    cpu.leaf13_eax = r.leaf13_eax;
    cpu.xcr0 = r.xcr0;
    EXPECT_EQ(simd_sse_level(fake_cpuid, fake_sse_runs), r.sse);
    EXPECT_EQ(simd_avx_level(fake_cpuid, fake_xcr0), r.avx);
    EXPECT_EQ(simd_avx512_level(fake_cpuid, fake_xcr0), r.avx512);
    EXPECT_EQ(detect_facts(detect_report())["avx512 (korvane-bench only)"],
              r.avx512_fact);
  }
}

#if defined(__linux__)
// Linux names avx512f among this processor's flags only where CPUID
// announces it and the kernel saves its registers: the same question,
// answered apart from korvane.
TEST(Avx512, ThisProcessorAgreesWithLinux) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  ASSERT_EQ(line.rfind("flags", 0), 0u) << "no flags in /proc/cpuinfo";
  const bool linux_has = (line + " ").find(" avx512f ") != std::string::npos;
  EXPECT_EQ(simd_avx512_level() > 0, linux_has) << line;
}
#endif

// ---- Brand string
// -------------------------------------------------------------

TEST_F(WithFakeCpu, BrandOfNullIsZeroAndAsksNothing) {
  EXPECT_EQ(simd_cpu_brand(nullptr, fake_cpuid), 0);
  EXPECT_TRUE(cpu.leaves.empty());
}

TEST_F(WithFakeCpu, BrandNeedsLeaf80000004) {
  char out[49];
  memset(out, 'x', sizeof out);
  cpu.max_extended = 0x80000003u;
  EXPECT_EQ(simd_cpu_brand(out, fake_cpuid), 0);
  EXPECT_EQ(std::string(out, sizeof out), std::string(49, 'x'));
  EXPECT_EQ(cpu.leaves, std::vector<uint32_t>{0x80000000u});
}

TEST_F(WithFakeCpu, BrandStoresTheRegistersInOrder) {
  char out[49];
  memset(out, 'x', sizeof out);
  cpu.max_extended = 0x80000008u;
  EXPECT_EQ(simd_cpu_brand(out, fake_cpuid), 48);
  // Leaf by leaf, EAX to EDX, each register's bytes low first.
  std::string expected;
  for (char c = 'A'; c < 'A' + 12; ++c)
    expected += std::string(4, c);
  EXPECT_EQ(std::string(out, 48), expected);
  EXPECT_EQ(out[48], '\0');
  EXPECT_EQ(cpu.leaves, (std::vector<uint32_t>{0x80000000u, 0x80000002u,
                                               0x80000003u, 0x80000004u}));
}

TEST(Brand, ThisProcessorHasOne) {
  char out[49];
  memset(out, 'x', sizeof out);
  ASSERT_EQ(simd_cpu_brand(out), 48);
  EXPECT_EQ(out[48], '\0');
  EXPECT_GT(strlen(out), 0u);
}

// ---- SIGILL trap
// ----------------------------------------------------------------

int executes_illegal_instruction(void *) {
#if defined(_MSC_VER) && !defined(__clang__)
  __ud2();
#else
  __builtin_trap(); // ud2 on x86
#endif
  return 7;
}

int returns_arg(void *arg) { return *static_cast<int *>(arg); }

int sees_the_trap_armed(void *) { return simd_pjump_sigill != nullptr; }

TEST(Probe, NormalPathReturnsTheProbesValue) {
  int value = 42;
  EXPECT_EQ(simd_try_sigill(returns_arg, &value), 42);
  EXPECT_EQ(simd_try_sigill(sees_the_trap_armed, nullptr), 1);
  EXPECT_EQ(simd_pjump_sigill, nullptr);
}

TEST(Probe, SseRunsHere) {
  EXPECT_EQ(simd_try_sse_pfunc(nullptr), 1);
  EXPECT_EQ(simd_sse_runs(), 1);
  EXPECT_GT(simd_sse_level(), 0);
}

int g_caller_handler_calls = 0;

bool sigill_blocked() {
#if defined(_WIN32)
  return false; // the C runtime's signals have no mask
#else
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGILL) == 1;
#endif
}

// Ten thousand probes in a row, alternating the trap path and the normal
// path; SIGILL stays as blocked or unblocked as it was found. Returns what
// went wrong first, or "" when nothing did.
std::string probe_failure() {
  const bool blocked = sigill_blocked();
  int value = 5;
  for (int i = 0; i < 10000; ++i) {
    const std::string at = " at probe " + std::to_string(i);
    if (i % 2 == 0) {
      if (simd_try_sigill(executes_illegal_instruction, nullptr) != 0)
        return "the trap path did not give 0" + at;
    } else if (simd_try_sigill(returns_arg, &value) != 5) {
      return "the normal path lost the probe's value" + at;
    }
    if (simd_pjump_sigill != nullptr)
      return "the trap stayed armed" + at;
    if (sigill_blocked() != blocked)
      return "SIGILL blocked " + std::string(blocked ? "no more" : "now") + at;
  }
  return "";
}

#if defined(_WIN32)
void callers_handler(int) { ++g_caller_handler_calls; }

// Signals come from the C runtime here, and it only has signal().
void (*current_sigill_handler())(int) {
  void (*const handler)(int) = signal(SIGILL, SIG_DFL);
  signal(SIGILL, handler);
  return handler;
}

TEST(Probe, TrapLeavesTheDispositionAsFound) {
  void (*const before)(int) = current_sigill_handler();
  ASSERT_EQ(probe_failure(), "");
  EXPECT_EQ(current_sigill_handler(), before);

  signal(SIGILL, callers_handler);
  ASSERT_EQ(probe_failure(), "");
  EXPECT_EQ(current_sigill_handler(), callers_handler);
  EXPECT_EQ(g_caller_handler_calls, 0);
  signal(SIGILL, before);
}
#else
void callers_handler(int, siginfo_t *, void *) { ++g_caller_handler_calls; }

bool same_signals(const sigset_t &a, const sigset_t &b) {
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&a, sig) != sigismember(&b, sig))
      return false;
  return true;
}

// The SIGILL disposition and the signal mask, as probes must leave them.
struct SignalState {
  struct sigaction action;
  sigset_t mask;
  SignalState() {
    sigaction(SIGILL, nullptr, &action);
    sigprocmask(SIG_SETMASK, nullptr, &mask);
  }
  bool operator==(const SignalState &o) const {
    const bool info = action.sa_flags & SA_SIGINFO;
    return action.sa_flags == o.action.sa_flags &&
           (info ? action.sa_sigaction == o.action.sa_sigaction
                 : action.sa_handler == o.action.sa_handler) &&
           same_signals(action.sa_mask, o.action.sa_mask) &&
           same_signals(mask, o.mask);
  }
};

// Whatever was in place (the default, or a sanitizer's own handler), and
// then a caller's handler with flags and a mask that signal() cannot
// express, with another signal blocked: all exactly as found afterwards.
TEST(Probe, TrapLeavesTheDispositionAndMaskAsFound) {
  const SignalState found;
  ASSERT_EQ(probe_failure(), "");
  EXPECT_TRUE(SignalState() == found);

  struct sigaction mine = {};
  mine.sa_sigaction = callers_handler;
  mine.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&mine.sa_mask);
  sigaddset(&mine.sa_mask, SIGUSR1);
  ASSERT_EQ(sigaction(SIGILL, &mine, nullptr), 0);
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigprocmask(SIG_BLOCK, &usr2, nullptr);
  const SignalState callers;
  ASSERT_EQ(callers.action.sa_sigaction, callers_handler);
  ASSERT_EQ(probe_failure(), "");
  EXPECT_TRUE(SignalState() == callers);
  EXPECT_EQ(g_caller_handler_calls, 0);

  sigprocmask(SIG_UNBLOCK, &usr2, nullptr);
  sigaction(SIGILL, &found.action, nullptr);
}

// A launcher may hand down a mask that blocks SIGILL, and a faulting
// instruction whose SIGILL is blocked kills the process: the armed trap
// must unblock it, and put the caller's mask back on both paths. Each mask
// is tried in a child process, so a trap that fails to unblock kills only
// that child, and the test says which mask did it.
void probe_under_mask(void (*fill)(sigset_t *)) {
  sigset_t mask;
  fill(&mask);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  // Written back once, the disposition carries the flags the C library
  // adds to any it installs (SA_RESTORER on Linux), as it will after the
  // probe has put it back.
  struct sigaction as_found;
  sigaction(SIGILL, nullptr, &as_found);
  sigaction(SIGILL, &as_found, nullptr);
  const SignalState found;
  if (simd_try_sigill(executes_illegal_instruction, nullptr) != 0) {
    fprintf(stderr, "one probe did not give 0\n");
    _exit(1);
  }
  if (!(SignalState() == found)) {
    fprintf(stderr, "one probe changed the disposition or the mask\n");
    _exit(1);
  }
  const std::string failure = probe_failure();
  if (!failure.empty()) {
    fprintf(stderr, "%s\n", failure.c_str());
    _exit(1);
  }
  if (!(SignalState() == found)) {
    fprintf(stderr, "the probes changed the disposition or the mask\n");
    _exit(1);
  }
  _exit(0);
}

TEST(ProbeDeathTest, TrapWorksUnderAnyInheritedMask) {
  struct MaskCase {
    const char *what;
    void (*fill)(sigset_t *);
  };
  const MaskCase cases[] = {
      {"nothing blocked", [](sigset_t *m) { sigemptyset(m); }},
      {"SIGILL blocked",
       [](sigset_t *m) {
         sigemptyset(m);
         sigaddset(m, SIGILL);
       }},
      {"every signal blocked", [](sigset_t *m) { sigfillset(m); }},
  };
  for (const MaskCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(probe_under_mask(c.fill), testing::ExitedWithCode(0), "^$");
  }
}
#endif

TEST(ProbeDeathTest, SigillOutsideAProbeAborts) {
  EXPECT_EXIT(
      {
        signal(SIGILL, simd_catch_sigill);
        raise(SIGILL);
      },
#if defined(_WIN32)
      testing::ExitedWithCode(3),
#else
      testing::KilledBySignal(SIGABRT),
#endif
      "");
}

} // namespace
