// The memory of korvane_bench's large buffers, and how much of it the
// kernel backs with huge pages. Linux's transparent huge pages, where set to
// "madvise", back only the memory a program asks them for: a buffer of
// 4 KiB pages takes a TLB miss every 4 KiB beyond what the TLB covers, so
// a sweep through memory would time the page walks as well as the loads.
//
// Each buffer is a mapping of its own, with an inaccessible page on either
// side, so that the kernel never merges it with its neighbours and its
// entry in /proc/self/smaps describes it alone.
#ifndef KORVANE_BENCH_PAGES_H
#define KORVANE_BENCH_PAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

// What KORVANE_BENCH_PAGES asks for: huge pages (unset or "huge"), or what
// an ordinary program gets ("system": no advice either way).
enum korvane_pages { KORVANE_PAGES_HUGE, KORVANE_PAGES_SYSTEM };

// False for any other value.
inline bool korvane_pages_from(const char *value, korvane_pages *pages) {
  if (!value || std::strcmp(value, "huge") == 0)
    *pages = KORVANE_PAGES_HUGE;
  else if (std::strcmp(value, "system") == 0)
    *pages = KORVANE_PAGES_SYSTEM;
  else
    return false;
  return true;
}

inline const char *korvane_pages_name(korvane_pages pages) {
  return pages == KORVANE_PAGES_HUGE ? "huge" : "system";
}

// x86's huge page, and what a buffer must span to be given one.
const size_t korvane_huge_page = size_t(2) << 20;

struct korvane_buffer {
  float *data;  // null where the memory could not be had
  size_t bytes; // usable at data: what was asked, rounded up to whole pages
  // The whole mapping, the guard pages too.
  void *base;
  size_t length;
};

// At least `bytes` of fresh zero memory, aligned to a huge page and a whole
// number of them where it spans one or more, to a page otherwise; asked for
// huge pages where `pages` says so and it spans one. Nothing is touched.
inline korvane_buffer korvane_map(size_t bytes, korvane_pages pages) {
  korvane_buffer b = {nullptr, 0, nullptr, 0};
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const bool huge = bytes >= korvane_huge_page;
  const size_t align = huge ? korvane_huge_page : page;
  if (bytes == 0 || bytes > SIZE_MAX / 2)
    return b;
  const size_t usable = (bytes + align - 1) / align * align;
  // Room to align, and a guard page on either side.
  const size_t length = usable + align + 2 * page;
  if (length < usable)
    return b;
  // Reserved inaccessible, so only what becomes the buffer is committed:
  // where the system cannot commit it, mprotect fails rather than a page
  // fault later.
  void *base =
      mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED)
    return b;
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + page;
  const size_t skip = page + (align - first % align) % align;
  void *data = static_cast<char *>(base) + skip;
  if (mprotect(data, usable, PROT_READ | PROT_WRITE) != 0) {
    munmap(base, length);
    return b;
  }
  if (huge && pages == KORVANE_PAGES_HUGE)
    madvise(data, usable, MADV_HUGEPAGE); // a kernel without THP: no matter
  b = {static_cast<float *>(data), usable, base, length};
  return b;
}

inline void korvane_unmap(korvane_buffer *b) {
  if (b->base)
    munmap(b->base, b->length);
  *b = {nullptr, 0, nullptr, 0};
}

// A range of memory, [first, first + bytes).
struct korvane_range {
  uintptr_t first;
  size_t bytes;
};

inline korvane_range korvane_range_of(const korvane_buffer &b) {
  return {reinterpret_cast<uintptr_t>(b.data), b.bytes};
}

// How many bytes of `ranges` the mappings listed in `smaps` (the text of
// /proc/PID/smaps) back with huge pages. A mapping's AnonHugePages are
// spread evenly over it, so a range that shares a mapping with other memory
// gets its part; a range that is a mapping of its own, as korvane_map's
// are, gets exactly its own. Never more than the ranges' bytes.
inline size_t korvane_huge_bytes(std::istream &smaps,
                                 const std::vector<korvane_range> &ranges) {
  uintptr_t last = 0;
  for (const korvane_range &r : ranges)
    last = r.first + r.bytes > last ? r.first + r.bytes : last;
  double huge = 0;
  uintptr_t start = 0, end = 0;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long a = 0, b = 0, kb = 0;
    char dash = 0;
    std::istringstream words(line);
    if (words >> std::hex >> a >> dash >> b && dash == '-' && b > a) {
      // A mapping's first line: the mappings come in address order, so none
      // after the last range can hold any of it.
      if (a >= last)
        break;
      start = uintptr_t(a);
      end = uintptr_t(b);
    } else if (std::sscanf(line.c_str(), "AnonHugePages: %llu kB", &kb) == 1 &&
               end > start) {
      double overlap = 0;
      for (const korvane_range &r : ranges) {
        const uintptr_t lo = r.first > start ? r.first : start;
        const uintptr_t hi = r.first + r.bytes < end ? r.first + r.bytes : end;
        if (hi > lo)
          overlap += double(hi - lo);
      }
      const double share = double(kb) * 1024 / double(end - start);
      huge += overlap * (share < 1 ? share : 1);
    }
  }
  size_t total = 0;
  for (const korvane_range &r : ranges)
    total += r.bytes;
  return huge < double(total) ? size_t(huge) : total;
}

// The same, of this process's own mappings now; 0 where they cannot be
// read.
inline size_t korvane_huge_bytes(const std::vector<korvane_range> &ranges) {
  std::ifstream smaps("/proc/self/smaps");
  return smaps ? korvane_huge_bytes(smaps, ranges) : 0;
}

// The system's transparent huge page setting, the bracketed word of its
// "enabled" file ("always", "madvise" or "never"), or "unknown".
inline std::string korvane_transparent_hugepage(std::istream &enabled) {
  std::string text;
  std::getline(enabled, text);
  const size_t open = text.find('['), close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos ||
      close == open + 1)
    return "unknown";
  return text.substr(open + 1, close - open - 1);
}

inline std::string korvane_transparent_hugepage() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  return korvane_transparent_hugepage(enabled);
}

#endif
