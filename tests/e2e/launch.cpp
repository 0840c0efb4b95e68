// Starts a program in a process state that a launcher or a sandbox may hand
// it, as the exec'd program inherits it:
//
//   launch block-sigill PROGRAM [ARG...]
//     with SIGILL blocked (the signal mask survives exec)
//   launch deny-cpu-clock PROGRAM [ARG...]
//     under a seccomp filter that refuses the process CPU-time clock with
//     EPERM, so that clock() answers (clock_t)-1
#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

namespace {

int usage() {
  fprintf(stderr,
          "usage: launch block-sigill|deny-cpu-clock PROGRAM [ARG...]\n");
  return 2;
}

bool block_sigill() {
  sigset_t sigill;
  sigemptyset(&sigill);
  sigaddset(&sigill, SIGILL);
  return sigprocmask(SIG_BLOCK, &sigill, nullptr) == 0;
}

// A 32-bit C library may ask either of two system calls for the time, the
// one with a 64-bit time_t first: both are refused.
bool deny_cpu_clock() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter)
    return false;
  bool denied = true;
  for (const char *call : {"clock_gettime", "clock_gettime64"}) {
    const int nr = seccomp_syscall_resolve_name(call);
    if (nr == __NR_SCMP_ERROR)
      continue;
    // A call this architecture lacks comes back as a negative pseudo
    // number, which the filter may leave out.
    const scmp_arg_cmp cpu_clock = {0, SCMP_CMP_EQ,
                                    (scmp_datum_t)CLOCK_PROCESS_CPUTIME_ID, 0};
    const int rc = seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EPERM), nr, 1,
                                          &cpu_clock);
    if (rc != 0 && nr >= 0)
      denied = false;
  }
  denied = denied && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return denied;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    return usage();
  bool ready;
  if (strcmp(argv[1], "block-sigill") == 0)
    ready = block_sigill();
  else if (strcmp(argv[1], "deny-cpu-clock") == 0)
    ready = deny_cpu_clock();
  else
    return usage();
  if (!ready) {
    fprintf(stderr, "launch: cannot set up %s\n", argv[1]);
    return 2;
  }
  execv(argv[2], argv + 2);
  fprintf(stderr, "launch: cannot start %s: %s\n", argv[2], strerror(errno));
  return 127;
}
