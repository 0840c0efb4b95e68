// The whole program, run as a process, against what this host's detection
// predicts.
#include "korvane.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

struct Outcome {
  std::vector<std::string> lines;
  std::string err;
  int status = -1;
};

// A started run; several go on at once, since each takes seconds.
struct Started {
  FILE *pipe;
  std::string err_path;
};

// The programs under test, named by the environment.
std::string program(const char *variable) {
  const char *path = getenv(variable);
  return path ? path : "";
}
std::string exe() { return program("KORVANE_EXE"); }
std::string detect_exe() { return program("KORVANE_DETECT_EXE"); }
#if !defined(_WIN32)
// The program that starts another in a launcher's process state.
std::string launch_exe() { return program("KORVANE_LAUNCH_EXE"); }
#endif

Started start(const std::string &exe, const std::string &args,
              const std::string &redirect, int n,
              const std::string &shell_first = "") {
  // In the working directory, which is the build tree's own: several build
  // trees may run their tests at once.
  const std::string err_path = "korvane_e2e_err_" + std::to_string(n);
  const std::string command = shell_first + "\"" + exe + "\"" + args + " 2>" +
                              err_path + " " + redirect;
  return {popen(command.c_str(), "r"), err_path};
}

Outcome finish(const Started &s) {
  Outcome o;
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, s.pipe)) > 0)
    out.append(chunk, n);
  const int raw = pclose(s.pipe);
#if defined(_WIN32)
  o.status = raw;
#else
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    o.lines.push_back(line);
  std::ifstream err(s.err_path);
  o.err.assign(std::istreambuf_iterator<char>(err), {});
  remove(s.err_path.c_str());
  return o;
}

std::vector<std::string> expected_tests() {
  std::vector<std::string> names;
  for (const korvane_kernel_entry &k : korvane_kernel_table)
    if (korvane_kernel_runs(k.needs, simd_sse_level(), simd_avx_level()))
      names.push_back(k.name);
  return names;
}

void expect_report(const Outcome &o) {
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> names = expected_tests();
  ASSERT_EQ(o.lines.size(), 4 + names.size())
      << testing::PrintToString(o.lines);

  const int width = int(sizeof(void *) * CHAR_BIT);
  EXPECT_EQ(o.lines[0], "korvane v1.00 (" + std::to_string(width) + "bit)");
  EXPECT_EQ(o.lines[1], std::string("Compiler: ") + KORVANE_COMPILER);
  EXPECT_TRUE(std::regex_match(
      o.lines[1],
      std::regex(
          "Compiler: (GCC|Clang|GCC\\(MinGW\\)) [0-9]+\\.[0-9]+\\.[0-9]+")))
      << o.lines[1];
  char brand[49] = {};
  simd_cpu_brand(brand);
  EXPECT_EQ(o.lines[2], std::string("CPU:\t") + brand);
  EXPECT_EQ(o.lines[3], "");

  const std::regex form("(korvane_[a-z0-9_]+):\t([1-9][0-9]*) M/s\t//"
                        "([0-9]+)\\.000000");
  std::string checksum;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string &line = o.lines[4 + i];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_EQ(m[1], names[i]);
    if (i == 0)
      checksum = m[3];
    EXPECT_EQ(m[3], checksum) << "every kernel sums the same buffer";
  }
  EXPECT_LE(std::stol(checksum), 63L * 4096);
}

// The runs, started all at once in the suite's set-up.
enum Launch {
  kPlain,
  kArguments,
  kToFull,
  kClosed,
  kHead,
  kDetect,
  kDetectToFull,
  kDetectClosed,
  kSigillBlocked,
  kDetectSigillBlocked,
  kNoClock
};

class Program : public testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(exe().empty()) << "KORVANE_EXE names the program to run";
    ASSERT_FALSE(detect_exe().empty())
        << "KORVANE_DETECT_EXE names the program to run";
    std::map<Launch, Started> runs = {
        {kPlain, start(exe(), "", "", kPlain)},
        {kArguments, start(exe(), " --help -x 7 extra", "", kArguments)},
        {kDetect, start(detect_exe(), "", "", kDetect)}};
#if !defined(_WIN32)
    // A run that timed its kernels first would need seconds of processor
    // time; one second of it kills the run instead (SIGXCPU).
    const std::string one_second = "ulimit -t 1; exec ";
    runs[kToFull] = start(exe(), "", ">/dev/full", kToFull, one_second);
    runs[kClosed] = start(exe(), "", ">&-", kClosed, one_second);
    runs[kHead] = start(exe(), "", "| head -n 1", kHead);
    runs[kDetectToFull] = start(detect_exe(), "", ">/dev/full", kDetectToFull);
    runs[kDetectClosed] = start(detect_exe(), "", ">&-", kDetectClosed);
    ASSERT_FALSE(launch_exe().empty())
        << "KORVANE_LAUNCH_EXE names the launcher";
    runs[kSigillBlocked] =
        start(launch_exe(), " block-sigill " + exe(), "", kSigillBlocked);
    runs[kDetectSigillBlocked] =
        start(launch_exe(), " block-sigill " + detect_exe(), "",
              kDetectSigillBlocked);
    // Without its own limit a hang would only end at the suite's.
    runs[kNoClock] =
        start("timeout", " 20 " + launch_exe() + " deny-cpu-clock " + exe(), "",
              kNoClock);
#endif
    for (const auto &run : runs)
      outcomes()[run.first] = finish(run.second);
  }
  static std::map<Launch, Outcome> &outcomes() {
    static std::map<Launch, Outcome> all;
    return all;
  }
};

TEST_F(Program, PrintsTheHeaderAndOneLinePerRunnableKernel) {
  expect_report(outcomes().at(kPlain));
}

TEST_F(Program, IgnoresItsArguments) {
  expect_report(outcomes().at(kArguments));
}

#if !defined(_WIN32)
// A report nobody could read is a failed run, said once on standard error;
// korvane says so as soon as its header fails, without timing anything.
void expect_failed_report(const Outcome &to_full, const Outcome &closed,
                          const std::string &name) {
  for (const Outcome *o : {&to_full, &closed}) {
    SCOPED_TRACE(o == &to_full ? "to /dev/full" : "standard output closed");
    EXPECT_EQ(o->status, 1) << (o->status == -1 ? "killed by a signal" : "");
    EXPECT_TRUE(o->lines.empty());
    EXPECT_TRUE(std::regex_match(o->err, std::regex(name + ": [^\n]+\n")))
        << o->err;
  }
}

TEST_F(Program, FailsWhenTheReportCannotBeWritten) {
  expect_failed_report(outcomes().at(kToFull), outcomes().at(kClosed),
                       "korvane");
}

// A reader that leaves early ends the run instead of leaving it hanging
// (the test's time limit would catch a hang).
TEST_F(Program, EndsWhenItsReaderLeaves) {
  const Outcome &o = outcomes().at(kHead);
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].rfind("korvane v1.00 (", 0), 0u) << o.lines[0];
}
#endif

// ---- korvane_detect -------------------------------------------------------

// What it explains is what this process's own detection decides.
TEST_F(Program, DetectExplainsWhatKorvaneDecidesHere) {
  const Outcome &o = outcomes().at(kDetect);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(o.lines.size(), 18u) << testing::PrintToString(o.lines);
  EXPECT_EQ(o.lines[0], "korvane_detect v1.00 (" +
                            std::to_string(korvane_bits) + "bit, " +
                            KORVANE_COMPILER + ")");
  char brand[49] = {};
  simd_cpu_brand(brand);
  EXPECT_EQ(o.lines[1], std::string("cpu: ") + brand);
  EXPECT_EQ(o.lines[5].rfind(
                "sse level: " + std::to_string(simd_sse_level()) + " (", 0),
            0u)
      << o.lines[5];
  EXPECT_EQ(o.lines[12].rfind(
                "avx level: " + std::to_string(simd_avx_level()) + " (", 0),
            0u)
      << o.lines[12];
  simd_avx512_detail avx512;
  simd_avx512_level(simd_cpuid, simd_xcr0, &avx512);
  EXPECT_EQ(o.lines[15], std::string("avx512 (korvane-bench only): ") +
                             korvane_avx512_fact(avx512).text);
  std::string runs = "korvane runs:";
  for (const std::string &name : expected_tests())
    runs += " " + name;
  EXPECT_EQ(o.lines[16], runs);
}

#if !defined(_WIN32)
TEST_F(Program, DetectFailsWhenTheReportCannotBeWritten) {
  expect_failed_report(outcomes().at(kDetectToFull),
                       outcomes().at(kDetectClosed), "korvane_detect");
}

// ---- Started by a launcher ------------------------------------------------

// A blocked SIGILL, inherited through exec, changes nothing.
TEST_F(Program, RunsWithSigillBlocked) {
  expect_report(outcomes().at(kSigillBlocked));
  const Outcome &detect = outcomes().at(kDetectSigillBlocked);
  EXPECT_EQ(detect.status, 0);
  EXPECT_EQ(detect.err, "");
  EXPECT_EQ(detect.lines, outcomes().at(kDetect).lines);
}

// A clock that is denied ends the run at once with one line, not in an
// endless round (timeout's status 124 would show one).
TEST_F(Program, FailsWhenTheClockIsDenied) {
  const Outcome &o = outcomes().at(kNoClock);
  EXPECT_EQ(o.status, 1) << (o.status == 124 ? "it hung" : "");
  EXPECT_EQ(o.err, "korvane: the processor-time clock is not available\n");
  EXPECT_EQ(o.lines.size(), 4u)
      << "the header only" << testing::PrintToString(o.lines);
}
#endif

} // namespace
