/*
 * Supplies the blocking chain calls that the money dialogs reach through `ChainPort`, and the
 * sentence saying what a swap quote was checked against. The calls keep no state between them:
 * each builds its client or token list source when it runs, and a failed one hands back the
 * error's text.
 */
#include "tui/app/money.hpp"

#include "wallet/rpc.hpp"

namespace zazu_tui::app {

std::string swap_reference_text(const zazu_proto::SwapQuoteResponse& q) {
  // The reference amount alone picks the wording; without a platform name it reads "The other
  // aggregator quotes 0.2".
  if (q.reference_out_amount) return q.reference_platform.value_or("The other aggregator") + " quotes " + *q.reference_out_amount;
  return "no independent quote could check it (" + q.unchecked.value_or("") + ")";
}

namespace {

zazu_wallet::swap::TokenListSource token_list_source() {
  return zazu_wallet::swap::token_list_source_from_environment();
}

}  // namespace

ChainPort ChainPort::real() {
  ChainPort p;
  p.max_sendable = [](const std::string& url, const std::string& label,
                      const std::string& address) -> std::expected<MaxSendable, std::string> {
    auto rpc = zazu_wallet::rpc::SolanaRpc::create(url, label);
    auto r = rpc.calculate_max_sendable(address);
    if (!r) return std::unexpected(r.error().text());
    // Unpacked by position: largest amount, rent, fee.
    auto [max, rent, fee] = *r;
    return MaxSendable{max, rent, fee};
  };
  p.resolve_token = [](const std::string& text) -> std::expected<std::string, std::string> {
    auto r = zazu_wallet::swap::resolve_token(text, token_list_source());
    if (!r) return std::unexpected(r.error().text());
    return *r;
  };
  p.prefetch_tokens = [] { zazu_wallet::swap::prefetch_jupiter_tokens(token_list_source()); };
  return p;
}

}  // namespace zazu_tui::app
