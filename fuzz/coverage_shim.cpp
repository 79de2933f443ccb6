// Coverage feedback for libFuzzer from code built by g++.
//
// The code needs g++ 12 (std::expected), and this machine's clang 14 cannot compile
// libstdc++'s <expected>. g++ can emit a call to __sanitizer_cov_trace_pc at every edge, but
// libFuzzer no longer consumes that callback itself; so this file takes it over (the link uses
// --allow-multiple-definition with this object first) and hashes each edge into an 8-bit
// counter in libFuzzer's "extra counters" section, which libFuzzer reads as coverage. Comparison
// tracing (-fsanitize-coverage=trace-cmp) goes to libFuzzer directly.
//
// This file itself must be built without coverage instrumentation.

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kCounters = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t counters[kCounters];
thread_local uintptr_t previous;

}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize("undefined"))) void
__sanitizer_cov_trace_pc() {
  auto here = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  here = (here >> 4) ^ (here << 8);
  ++counters[(here ^ previous) & (kCounters - 1)];
  previous = here >> 1;  // so that A->B and B->A count apart
}

// g++ also traces floating-point comparisons, which libFuzzer has no use for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
