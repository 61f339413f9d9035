#include "daemon/handlers/wallet_chain.hpp"

#include "daemon/handlers/prelude.hpp"
#include "service/service.hpp"

namespace vevad::handlers {

namespace proto = zazu_proto;

Reply<cmd::WalletBalance> Handler<cmd::WalletBalance>::run(const ServiceState& s, const cmd::WalletBalance& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  // The stored balance when the chain cannot be asked; a fresh one is stored.
  std::uint64_t balance = w->balance;
  if (auto b = s.get_sol_balance(w->id)) {
    balance = *b;
    (void)s.wallet_db.update_balance(w->id, balance);
  }
  return proto::BalanceResponse{w->id, w->name, balance, zazu_service::sol_amount_text(balance)};
}

Reply<cmd::WalletTokenList> Handler<cmd::WalletTokenList>::run(const ServiceState& s, const cmd::WalletTokenList& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  auto tokens = s.get_token_balances(w->id);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  std::vector<proto::TokenBalanceResponse> out;
  out.reserve(tokens->size());
  for (auto& t : *tokens)
    out.push_back({std::move(t.mint), std::move(t.token_account), t.amount, std::move(t.amount_ui), t.decimals,
                   std::move(t.symbol), std::move(t.name)});
  return out;
}

Reply<cmd::WalletTransactions> Handler<cmd::WalletTransactions>::run(const ServiceState& s,
                                                                     const cmd::WalletTransactions& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  return s.get_transactions(w->id, c.limit);
}

Reply<cmd::WalletSend> Handler<cmd::WalletSend>::run(const ServiceState& s, const cmd::WalletSend& c) {
  auto w = transfer_wallet(s, c.wallet_id, c.amount);
  if (!w) return std::unexpected(std::move(w.error()));
  auto sig = s.send_sol(w->id, c.recipient, c.amount);
  if (!sig) return std::unexpected(std::move(sig.error()));
  return proto::SolSent{std::move(*sig), c.amount, c.recipient};
}

Reply<cmd::WalletTokenSend> Handler<cmd::WalletTokenSend>::run(const ServiceState& s, const cmd::WalletTokenSend& c) {
  auto w = transfer_wallet(s, c.wallet_id, c.amount);
  if (!w) return std::unexpected(std::move(w.error()));
  auto sig = s.send_token(w->id, c.mint, c.recipient, c.amount);
  if (!sig) return std::unexpected(std::move(sig.error()));
  return proto::TokenSent{std::move(*sig), c.mint};
}

Reply<cmd::WalletSwap> Handler<cmd::WalletSwap>::run(const ServiceState& s, const cmd::WalletSwap& c) {
  auto w = transfer_wallet(s, c.wallet_id, c.amount);
  if (!w) return std::unexpected(std::move(w.error()));
  auto sig = s.swap(w->id, c.input_mint, c.output_mint, c.amount, c.slippage_bps, c.platform);
  if (!sig) return std::unexpected(std::move(sig.error()));
  return proto::Swapped{std::move(*sig), c.input_mint, c.output_mint};
}

// A locked wallet is reported with the service's text here, not with a
// request for the password.
Reply<cmd::WalletCloseTokenAccount> Handler<cmd::WalletCloseTokenAccount>::run(const ServiceState& s,
                                                                               const cmd::WalletCloseTokenAccount& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  auto sig = s.close_token_account(w->id, c.token_account);
  if (!sig) return std::unexpected(zazu_service::as_text_error(std::move(sig.error())));
  return proto::Signature{std::move(*sig)};
}

Reply<cmd::WalletAirdrop> Handler<cmd::WalletAirdrop>::run(const ServiceState& s, const cmd::WalletAirdrop& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  auto sig = s.airdrop(w->id, c.amount_sol);
  if (!sig) return std::unexpected(std::move(sig.error()));
  return proto::Signature{std::move(*sig)};
}

}  // namespace vevad::handlers
