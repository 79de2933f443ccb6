// The coverage hook for every program of a fuzzing-enabled tree that is not a fuzzer.
//
// With SOLVARINE_FUZZ the libraries are compiled with -fsanitize-coverage=trace-pc, so every
// program that links them calls __sanitizer_cov_trace_pc at each edge: the fuzzers reach
// coverage_shim.cpp, the bridge and the tests of the same tree reach this empty one. It is weak,
// so a fuzzer's own definition wins, and it sits alone in its object, so the linker takes it from
// the archive only where nothing else defines the hook.
//
// This file itself must be built without coverage instrumentation.

extern "C" __attribute__((weak, no_sanitize_address, no_sanitize("undefined"))) void
__sanitizer_cov_trace_pc() {}
