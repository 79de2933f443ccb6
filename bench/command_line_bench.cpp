// Decoding one command line: an ordinary one, and the longest lines that make the tolerant
// reader work hardest (a number past the double range every six bytes, a lone surrogate every
// nine, one damaged byte at the very end of a sound line).

#include <benchmark/benchmark.h>

#include <string>

#include "bridge/protocol.h"

namespace solvarine {
namespace {

std::string longest(const std::string& item) {
  std::string line = R"({"id":1,"method":"x","params":[)";
  while (line.size() + item.size() + 3 < 65535) line += item;
  return line + "0]}";
}

void decode(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    auto c = decodeCommand(line);
    if (!c) state.SkipWithError("not a command");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_OrdinaryLine(benchmark::State& state) {
  decode(state, R"({"id":5,"method":"convert","params":{"source":"tgju","amount":"1,250.5",)"
                R"("from":"usd-irt","to":"irt"}})");
}
BENCHMARK(BM_OrdinaryLine);

void BM_NumbersPastTheDoubleRange(benchmark::State& state) { decode(state, longest("1e999,")); }
BENCHMARK(BM_NumbersPastTheDoubleRange)->Unit(benchmark::kMillisecond);

void BM_LoneSurrogates(benchmark::State& state) { decode(state, longest(R"("\ud800",)")); }
BENCHMARK(BM_LoneSurrogates)->Unit(benchmark::kMillisecond);

void BM_OneDamagedByteAtTheEnd(benchmark::State& state) {
  std::string line = longest(R"("abc",)");
  line.insert(line.size() - 4, ",\"\xFF\"");
  decode(state, line);
}
BENCHMARK(BM_OneDamagedByteAtTheEnd)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvarine
