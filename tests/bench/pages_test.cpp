/*
 * Checks the huge page helpers in two stages: first their parsers on fixed text, then real
 * mappings against what the kernel says of this process. The fixed text covers the environment
 * setting, the transparent huge page line and an smaps listing, so those results do not depend on
 * the machine. The later tests map buffers, write to them so that pages exist, and only then read
 * /proc/self/smaps. How many huge pages the kernel grants is its own choice, so the last test
 * asserts bounds and prints the figure it saw.
 */
#include "pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Pages, AskedByTheEnvironment) {
  const struct {
    const char *value;
    bool understood;
    // Compared only where the value is understood; in the rejected rows it merely picks the
    // starting value below.
    korvane_pages pages;
  } cases[] = {
      {nullptr, true, KORVANE_PAGES_HUGE},
      {"huge", true, KORVANE_PAGES_HUGE},
      {"system", true, KORVANE_PAGES_SYSTEM},
      {"", false, KORVANE_PAGES_HUGE},
      {"Huge", false, KORVANE_PAGES_HUGE},
      {"never", false, KORVANE_PAGES_HUGE},
      {"system ", false, KORVANE_PAGES_HUGE},
  };
  for (const auto &c : cases) {
    const std::string what = c.value ? c.value : "(unset)";
    // Starts at the opposite of the expected setting, so a call that returns true without writing
    // its result fails instead of passing by luck.
    korvane_pages pages = c.pages == KORVANE_PAGES_HUGE ? KORVANE_PAGES_SYSTEM
                                                        : KORVANE_PAGES_HUGE;
    ASSERT_EQ(korvane_pages_from(c.value, &pages), c.understood) << what;
    if (c.understood) {
      EXPECT_EQ(pages, c.pages) << what;
    }
  }
}

TEST(Pages, TransparentHugepageIsTheBracketedWord) {
  const struct {
    // The brackets may stand around any of the three words; a line with no brackets, or with
    // nothing between them, gives "unknown".
    const char *enabled, *setting;
  } cases[] = {
      {"always [madvise] never\n", "madvise"},
      {"[always] madvise never\n", "always"},
      {"always madvise [never]\n", "never"},
      {"always madvise never\n", "unknown"},
      {"[]\n", "unknown"},
      {"", "unknown"},
  };
  for (const auto &c : cases) {
    std::istringstream enabled(c.enabled);
    EXPECT_EQ(korvane_transparent_hugepage(enabled), c.setting) << c.enabled;
  }
}

// Three mappings as /proc/PID/smaps lists them: 4 MiB all huge, then 4 MiB
// of which half is huge, then one that claims more huge bytes than it has.
const char kSmaps[] = "00400000-00600000 r-xp 00000000 08:01 1234 /bin/x\n"
                      "Size:               2048 kB\n"
                      "AnonHugePages:         0 kB\n"
                      "40000000-40400000 rw-p 00000000 00:00 0\n"
                      "Size:               4096 kB\n"
                      "Anonymous:          4096 kB\n"
                      "AnonHugePages:      4096 kB\n"
                      "VmFlags: rd wr mr mw me ac hg\n"
                      "40400000-40800000 rw-p 00000000 00:00 0\n"
                      "Size:               4096 kB\n"
                      "AnonHugePages:      2048 kB\n"
                      "VmFlags: rd wr mr mw me ac\n"
                      "40a00000-40c00000 rw-p 00000000 00:00 0\n"
                      "AnonHugePages:      8192 kB\n";

TEST(Pages, HugeBytesReadFromSmaps) {
  // Start addresses of mappings in kSmaps. The first two are adjacent, 0x40000000 + 4 MiB being
  // 0x40400000, so that one range can run across both.
  const uintptr_t all = 0x40000000, half = 0x40400000, claims = 0x40a00000;
  const size_t mib = size_t(1) << 20;
  const struct {
    const char *what;
    std::vector<korvane_range> ranges;
    // A range gets a share of a mapping's huge bytes in proportion to the overlap: 1 MiB of the 4
    // MiB mapping with 2 MiB huge counts as 512 KiB. The range across both takes 2 MiB from the
    // first and half of 2 MiB from the second, 3 MiB in all. The last mapping lists 8 MiB huge in
    // 2 MiB of addresses, and is held to 2 MiB.
    size_t huge;
  } cases[] = {
      {"a mapping all huge", {{all, 4 * mib}}, 4 * mib},
      {"a mapping half huge", {{half, 4 * mib}}, 2 * mib},
      {"a quarter of it, its part", {{half, mib}}, mib / 2},
      {"across both", {{all + 2 * mib, 4 * mib}}, 2 * mib + mib},
      {"two ranges", {{all, mib}, {half, 2 * mib}}, mib + mib},
      {"code", {{0x400000, 2 * mib}}, 0},
      {"between mappings", {{0x40800000, 2 * mib}}, 0},
      {"never more than the range", {{claims, 2 * mib}}, 2 * mib},
      {"nothing", {}, 0},
  };
  for (const auto &c : cases) {
    // A new stream for each case, since reading consumes it.
    std::istringstream smaps(kSmaps);
    EXPECT_EQ(korvane_huge_bytes(smaps, c.ranges), c.huge) << c.what;
  }
}

// This process's own entry for the mapping that starts at `first`: its end
// and its VmFlags, or 0 and "" where none starts there.
struct entry {
  uintptr_t end = 0;
  std::string flags;
};

entry own_entry(const void *first) {
  std::ifstream smaps("/proc/self/smaps");
  entry e;
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long a = 0, b = 0;
    char dash = 0;
    std::istringstream words(line);
    // Only a mapping's first line has the form start-end in hex. A field such as "AnonHugePages:"
    // also begins with a hex digit, but the character after it is no dash.
    if (words >> std::hex >> a >> dash >> b && dash == '-' && b > a) {
      // Set anew at every mapping's first line, so the flags of the mappings that follow are not
      // taken for this one's.
      inside = a == reinterpret_cast<uintptr_t>(first);
      if (inside)
        e.end = uintptr_t(b);
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // The added space lets a caller search for a flag with a space on both sides, even when it
      // is the last on the line.
      e.flags = line + " ";
    }
  }
  return e;
}

// Writes one float in every 4096 bytes (1024 floats), since anonymous memory has no pages of its
// own until it is written.
void touch(const korvane_buffer &b) {
  for (size_t i = 0; i < b.bytes / sizeof(float); i += 1024)
    b.data[i] = 1;
}

// A buffer is a mapping of its own, aligned and sized to whole huge pages
// where it spans one, and asked for them only then and only where asked.
TEST(Pages, MappingsOfTheirOwnAskedForHugePages) {
  const size_t mib = size_t(1) << 20;
  const struct {
    size_t bytes;
    korvane_pages pages;
    // Whether a buffer spans a huge page goes by the bytes requested, not the rounded size: 2 MiB
    // - 4 rounds up to 2 MiB of 4 KiB pages, yet is neither aligned to 2 MiB nor advised. 3 MiB +
    // 5 does span one and grows to 4 MiB.
    size_t usable, alignment;
    bool advised;
  } cases[] = {
      {4 * mib, KORVANE_PAGES_HUGE, 4 * mib, 2 * mib, true},
      {3 * mib + 5, KORVANE_PAGES_HUGE, 4 * mib, 2 * mib, true},
      {2 * mib, KORVANE_PAGES_SYSTEM, 2 * mib, 2 * mib, false},
      {2 * mib - 4, KORVANE_PAGES_HUGE, 2 * mib, 4096, false},
      {5000, KORVANE_PAGES_HUGE, 8192, 4096, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " +
                 korvane_pages_name(c.pages));
    korvane_buffer b = korvane_map(c.bytes, c.pages);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.bytes, c.usable);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % c.alignment, 0u);
    touch(b);
    const entry e = own_entry(b.data);
    // Had the kernel merged the buffer with a neighbour, the entry would end further on, or start
    // lower and leave the end at 0.
    EXPECT_EQ(e.end, reinterpret_cast<uintptr_t>(b.data) + b.bytes)
        << "the mapping ends where the buffer does";
    // The kernel lists "hg" for a mapping advised with MADV_HUGEPAGE, whether or not it has been
    // given any huge pages.
    EXPECT_EQ(e.flags.find(" hg ") != std::string::npos, c.advised) << e.flags;
    korvane_unmap(&b);
    EXPECT_EQ(b.data, nullptr);
  }
  EXPECT_EQ(korvane_map(0, KORVANE_PAGES_HUGE).data, nullptr);
  // Half the address space, more than a process can map. It is already a multiple of 2 MiB, so
  // rounding up leaves it unchanged.
  EXPECT_EQ(korvane_map(SIZE_MAX / 2 + 1, KORVANE_PAGES_HUGE).data, nullptr);
}

// What is read of this process's own buffers: nothing huge in a buffer of
// 4 KiB pages, never more than the buffer, and where the system gives no
// huge pages, none.
TEST(Pages, HugeBytesOfOwnBuffers) {
  // Far below the 2 MiB of a huge page, and mapped directly instead of through korvane_map.
  const size_t small = 16 << 10;
  void *plain = mmap(nullptr, small, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(plain, MAP_FAILED);
  static_cast<char *>(plain)[0] = 1;
  static_cast<char *>(plain)[small - 1] = 1;
  EXPECT_EQ(korvane_huge_bytes({{reinterpret_cast<uintptr_t>(plain), small}}),
            0u);
  munmap(plain, small);

  const std::string setting = korvane_transparent_hugepage();
  for (korvane_pages pages : {KORVANE_PAGES_HUGE, KORVANE_PAGES_SYSTEM}) {
    korvane_buffer b = korvane_map(size_t(8) << 20, pages);
    ASSERT_NE(b.data, nullptr);
    touch(b);
    const size_t huge = korvane_huge_bytes({korvane_range_of(b)});
    EXPECT_LE(huge, b.bytes);
    // Zero is certain only in these two cases. Under "always" even an unadvised buffer may get
    // huge pages, and an advised one may get none when memory is fragmented.
    if (setting == "never" ||
        (setting == "madvise" && pages == KORVANE_PAGES_SYSTEM)) {
      EXPECT_EQ(huge, 0u) << "transparent huge pages: " << setting;
    }
    // The range covers the whole 8 MiB buffer, so no page is counted in part: the result is 0, 2,
    // 4, 6 or 8 MiB.
    EXPECT_EQ(huge % (2 << 20), 0u) << "whole huge pages";
    printf("%s pages, transparent huge pages %s: %zu of %zu bytes huge\n",
           korvane_pages_name(pages), setting.c_str(), huge, b.bytes);
    korvane_unmap(&b);
  }
}

} // namespace
