#include "live_bridge.h"

#include "market_sim.h"

namespace solvarine::testing {

InProcessMarket::InProcessMarket() : market(fake::Options(fake::makeTestPki(dir.path() + "/pki"))) {
  fake::MarketSim(fake::builtinCatalog(), 1).install(market);
}

MarketProcess::MarketProcess(std::vector<std::string> args) {
  args.insert(args.begin(), {SOLVARINE_FAKE_MARKET_BINARY, "--port", "0", "--pki-dir", dir_.path() + "/pki"});
  p_ = std::make_unique<Process>(args, Env{});
  // The first line names the address and the authority: the program is ready once it is out.
  //   fake-market: serving https://localhost:PORT (use SSL_CERT_FILE=PATH)
  const std::string_view serving = "fake-market: serving https://", use = " (use SSL_CERT_FILE=";
  auto line = p_->readLine(60s);
  if (!line || !line->starts_with(serving) || !line->ends_with(")")) return;
  const size_t split = line->find(use);
  if (split == std::string::npos) return;
  host_ = line->substr(serving.size(), split - serving.size());
  caFile_ = line->substr(split + use.size(), line->size() - split - use.size() - 1);
}

}  // namespace solvarine::testing
