// The coverage hooks for every program of a fuzzing-enabled tree that is not a fuzzer.
//
// With SOLVARINE_FUZZ the libraries are compiled with -fsanitize-coverage=trace-pc,trace-cmp, so
// every program that links them calls __sanitizer_cov_trace_pc at each edge, and the comparison
// hooks at each comparison. The sanitizer runtime has all of them but the edge hook and the
// floating-point ones: the fuzzers take those from coverage_shim.cpp, the bridge and the tests of
// the same tree from here, where they do nothing. They are weak, so a fuzzer's own definitions
// win, and they sit alone in their object, so the linker takes it from the archive only where
// nothing else defines them.
//
// This file itself must be built without coverage instrumentation.

#define SOLVARINE_HOOK \
  extern "C" __attribute__((weak, no_sanitize_address, no_sanitize("undefined"))) void

SOLVARINE_HOOK __sanitizer_cov_trace_pc() {}
SOLVARINE_HOOK __sanitizer_cov_trace_cmpf(float, float) {}
SOLVARINE_HOOK __sanitizer_cov_trace_cmpd(double, double) {}
