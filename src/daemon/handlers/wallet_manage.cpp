/*
 * Answers the wallet management commands by turning each one into calls on the service state and
 * shaping the result into a reply. A handler that names a wallet resolves it first, then passes
 * the resolved id to the service, and returns the first error unchanged. Wallet answers are built
 * from three sources: the wallet record, the network the daemon resolved for it, and the balance
 * reading stored for it. Unlocking is the one coroutine here: it works under the write lock, then
 * leaves a timer behind that purges expired secrets.
 */
#include "daemon/handlers/wallet_manage.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "base/ascii.hpp"
#include "base/runtime.hpp"
#include "daemon/blocking.hpp"
#include "daemon/handlers/prelude.hpp"
#include "daemon/texts.hpp"
#include "db/time.hpp"
#include "json/json.hpp"
#include "service/service.hpp"
#include "solana/base58.hpp"

namespace vevad::handlers {

namespace asio = boost::asio;
namespace proto = zazu_proto;
using zazu_service::Result;
using zazu_wallet::Wallet;

namespace {

// The wallet's network as the daemon resolved it, into an answer's members.
template <class Answer>
void put_network(Answer& o, const zazu_config::WalletNetwork& n) {
  o.cluster = std::string(zazu_config::wallet::to_text(n.cluster));
  o.rpc_url = n.rpc_url;
  o.explorer_tx_url = n.explorer_tx_url;
  // A chain id is answered only when it is not empty; otherwise the network's chain_unknown value
  // is answered instead, so a client can tell the two cases apart by which member is set.
  if (!n.chain_id.empty()) o.dapp_chain_id = n.chain_id;
  else o.dapp_chain_unknown = n.chain_unknown;
  o.network_name = zazu_config::wallet::network_name(n);
}

// The stored balance's state into an answer's members: a figure of
// another network, or none, is not known.
template <class Answer>
void put_stored_state(Answer& o, const zazu_service::BalanceReading& b) {
  // Both flags are written only when true; otherwise the members keep the defaults of the answer
  // type.
  if (b.unknown) o.balance_unknown = true;
  if (b.outdated) o.balance_outdated = true;
}

// Takes the wallet by value, because its strings are moved into the answer; a caller that still
// needs the wallet must pass a copy.
proto::WalletResponse wallet_response(const ServiceState& s, Wallet w, const zazu_service::BalanceReading& stored) {
  proto::WalletResponse o;
  // This must come before the moves below: the network is worked out from the whole wallet, whose
  // custom cluster and custom RPC URL are emptied once they are moved into the answer.
  put_network(o, s.wallet_network(w));
  put_stored_state(o, stored);
  // Every member by its name: a member added to the wallet does not build
  // here until it is answered or said not to be. The key's hash never
  // leaves the daemon; the balance answered is the stored figure of the
  // wallet's network, not `w.balance`.
  static_assert(zazu_json::member_count<Wallet>() == 14, "a wallet's answer names every member of Wallet");
  o.id = std::move(w.id);
  o.name = std::move(w.name);
  o.network = w.network;
  o.address = std::move(w.public_address);
  o.created_at = zazu_db::format_rfc3339(w.created_at);
  o.balance = stored.lamports;
  // The text is made from the same stored lamports as the number above, so the two cannot disagree
  // within one answer.
  o.balance_sol = zazu_service::sol_amount_text(stored.lamports);
  o.protection_level = w.protection_level;
  o.unlock_timeout_secs = w.unlock_timeout_secs;
  o.custom_cluster = std::move(w.custom_cluster);
  o.custom_rpc_url = std::move(w.custom_rpc_url);
  o.auto_refresh_secs = w.auto_refresh_secs;
  o.key_file_path = std::move(w.key_file_path);
  o.pinned = w.pinned;
  return o;
}

// Matches whole names without regard to case, so "SOL" becomes "sol" and gives Solana. With
// `solana_only`, "btc" falls through to the same error as an unknown name; the error carries the
// text as it was typed, not the lowered copy.
Result<zazu_wallet::Network> network_of(std::string_view text, bool solana_only) {
  // Full Unicode lower-casing is not needed here: every accepted name is
  // ASCII, and a text with other letters matches none of them either way.
  const auto l = zazu_base::ascii_lower(text);
  if (l == "solana" || l == "sol") return zazu_wallet::Network::Solana;
  if (!solana_only) {
    if (l == "bitcoin" || l == "btc") return zazu_wallet::Network::Bitcoin;
    if (l == "ethereum" || l == "eth") return zazu_wallet::Network::Ethereum;
  }
  return zazu_service::invalid_input(texts::kUnknownNetwork + std::string(text));
}

// A missing password and an empty one both reach the service as an empty view. The view points
// into the command's own string, so it must not outlive the command.
std::string_view password_of(const std::optional<std::string>& p) { return p ? std::string_view(*p) : std::string_view(); }

// After an unlock: the secrets are wiped once their time is up.
void schedule_unlock_expiry(std::shared_ptr<DaemonContext> ctx, std::uint64_t secs) {
  // Zero starts no timer, and neither does anything above 315,360,000 seconds (ten years of 365
  // days), which also keeps the deadline well within the clock's range.
  if (secs == 0 || secs > 10ull * 365 * 24 * 3600) return;
  // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
  // while captures would be gone once this function returns. The shared pointer in the frame keeps
  // the context alive until the timer has fired.
  auto task = [](std::shared_ptr<DaemonContext> ctx, std::uint64_t secs) -> asio::awaitable<void> {
    // The extra 50 ms makes the purge run just after the time-out rather than on its edge: 300
    // seconds wakes it at 300.05.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(secs) + std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
    auto guard = co_await ctx->shared->lock.write();
    // The purge is given no wallet id: the timer only sets off a sweep over the unlocks and does
    // not decide which of them has expired.
    ctx->shared->state.purge_expired_unlocks();
  };
  // Taken before the call below, because the order in which arguments are evaluated is not fixed
  // and `ctx` may already have been moved from by then.
  auto& io = ctx->runtime->io;
  asio::co_spawn(io, task(std::move(ctx), secs), asio::detached);
}

}  // namespace

Reply<cmd::WalletList> Handler<cmd::WalletList>::run(const ServiceState& s, const cmd::WalletList&) {
  auto all = s.list_wallets();
  if (!all) return std::unexpected(std::move(all.error()));
  // Read for the whole list before the loop moves the wallets out of it. Readings and wallets are
  // paired by index, so the list must not be reordered or filtered in between.
  const auto stored = s.stored_readings(*all);
  std::vector<proto::WalletResponse> out;
  out.reserve(all->size());
  for (std::size_t i = 0; i < all->size(); ++i) out.push_back(wallet_response(s, std::move((*all)[i]), stored[i]));
  return out;
}

Reply<cmd::WalletDetails> Handler<cmd::WalletDetails>::run(const ServiceState& s, const cmd::WalletDetails& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  proto::WalletDetailsResponse o;
  o.id = w->id;
  o.name = w->name;
  o.address = w->public_address;
  o.network = {w->network};
  // One wallet goes in, so its reading is the first; it is copied out because the returned list
  // ends with this statement.
  const auto stored = s.stored_readings({*w}).front();
  put_stored_state(o, stored);
  o.balance_lamports = stored.lamports;
  o.balance_sol = zazu_service::sol_amount_text(stored.lamports);
  o.custom_cluster = w->custom_cluster;
  o.custom_rpc_url = w->custom_rpc_url;
  o.auto_refresh_secs = w->auto_refresh_secs;
  o.protection_level = {w->protection_level};
  o.pinned = w->pinned;
  put_network(o, s.wallet_network(*w));
  return o;
}

Reply<cmd::WalletCreate> Handler<cmd::WalletCreate>::run(const ServiceState& s, const cmd::WalletCreate& c) {
  // A new wallet may be on any of the networks `network_of` knows, unlike an import, which accepts
  // Solana only.
  auto net = network_of(c.network, false);
  if (!net) return std::unexpected(std::move(net.error()));
  auto w = s.create_wallet(c.name, password_of(c.password), *net);
  if (!w) return std::unexpected(std::move(w.error()));
  return proto::WalletCreated{w->id, w->name, w->public_address, {w->network}};
}

Reply<cmd::WalletImport> Handler<cmd::WalletImport>::run(const ServiceState& s, const cmd::WalletImport& c) {
  auto net = network_of(c.network, true);
  if (!net) return std::unexpected(std::move(net.error()));
  // At least one secret is required. When both are given, the seed phrase is used and the private
  // key is ignored.
  if (!c.seed_phrase && !c.private_key) return zazu_service::invalid_input(texts::kProvideSecret);
  const auto pw = password_of(c.password);
  using zazu_wallet::keygen::DerivationType;
  DerivationType derivation = DerivationType::Bip44;
  if (c.derivation) {
    // Derivation names are compared exactly, so "Bip44" is refused. The check runs for a private
    // key import too: an unknown name fails it although the derivation is not used there.
    if (*c.derivation == "bip44") derivation = DerivationType::Bip44;
    else if (*c.derivation == "solana_cli") derivation = DerivationType::SolanaCli;
    else if (*c.derivation == "legacy") derivation = DerivationType::Legacy;
    else if (*c.derivation == "ledger_live") derivation = DerivationType::LedgerLive;
    else return zazu_service::invalid_input(std::string(texts::kUnknownDerivation) + *c.derivation);
  }
  // The derivation and the account number matter only for a seed phrase; without an account
  // number, account 0 is derived.
  auto w = c.seed_phrase ? s.import_wallet(c.name, *c.seed_phrase, pw, *net, derivation, c.account.value_or(0))
                         : s.import_wallet_from_private_key(c.name, *c.private_key, pw, *net);
  if (!w) return std::unexpected(std::move(w.error()));
  return proto::WalletImported{w->id, w->name, w->public_address};
}

Reply<cmd::WalletDelete> Handler<cmd::WalletDelete>::run(ServiceState& s, const cmd::WalletDelete& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  if (auto r = s.delete_wallet(w->id); !r) return std::unexpected(std::move(r.error()));
  return proto::Deleted{};
}

Reply<cmd::WalletRename> Handler<cmd::WalletRename>::run(const ServiceState& s, const cmd::WalletRename& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  if (auto r = s.rename_wallet(w->id, c.new_name); !r) return std::unexpected(std::move(r.error()));
  return proto::Renamed{};
}

Reply<cmd::WalletUpdateSettings> Handler<cmd::WalletUpdateSettings>::run(const ServiceState& s,
                                                                         const cmd::WalletUpdateSettings& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  if (auto r = s.update_wallet_settings(w->id, c.cluster, c.custom_rpc_url, c.auto_refresh_secs); !r)
    return std::unexpected(std::move(r.error()));
  return proto::Updated{};
}

Reply<cmd::WalletPin> Handler<cmd::WalletPin>::run(const ServiceState& s, const cmd::WalletPin& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  if (auto r = s.pin_wallet(w->id, c.pinned); !r) return std::unexpected(std::move(r.error()));
  // The answer repeats the value that was asked for; the wallet is not read again after the
  // change.
  return proto::Pinned{c.pinned};
}

Reply<cmd::WalletExportSeed> Handler<cmd::WalletExportSeed>::run(const ServiceState& s,
                                                                 const cmd::WalletExportSeed& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  auto r = s.export_wallet_seed(w->id, c.password);
  if (!r) return std::unexpected(std::move(r.error()));
  // The raw private key bytes are encoded as base58 text, the usual written form of a Solana key,
  // and answered next to the seed phrase.
  std::string key = zazu_solana::base58_encode(std::span<const std::uint8_t>(r->private_key.data(), r->private_key.size()));
  proto::ExportedSeed out{std::move(r->seed_phrase), zazu_base::SecretString(key)};
  std::fill(key.begin(), key.end(), '\0');
  return out;
}

Reply<cmd::WalletChangeProtection> Handler<cmd::WalletChangeProtection>::run(ServiceState& s,
                                                                             const cmd::WalletChangeProtection& c) {
  auto w = resolve_wallet(s, c.wallet_id);
  if (!w) return std::unexpected(std::move(w.error()));
  if (auto r = s.change_wallet_protection(w->id, c.old_password, c.new_password, c.protection_level, c.key_file_path);
      !r)
    return std::unexpected(std::move(r.error()));
  return proto::Changed{};
}

asio::awaitable<Reply<cmd::UnlockWallet>> Handler<cmd::UnlockWallet>::run(std::shared_ptr<DaemonContext> ctx,
                                                                          cmd::UnlockWallet c) {
  // The unlock and the time-out it was given, read under the write lock.
  auto job = [&c](ServiceState& s) -> Result<std::uint64_t> {
    // The wallet is resolved inside the job, so the lookup and the unlock happen under one hold of
    // the write lock and no other writer can come between them. Capturing `c` by reference works
    // because it is a parameter of this coroutine and stays in its frame while the job is awaited.
    auto w = resolve_wallet(s, c.wallet_id);
    if (!w) return std::unexpected(std::move(w.error()));
    return s.unlock_wallet(w->id, c.password);
  };
  auto timeout = co_await under_write(*ctx, std::move(job));
  if (!timeout) co_return std::unexpected(std::move(timeout.error()));
  // Reached only after a successful unlock; a time-out of 0 passes through here without starting a
  // timer.
  schedule_unlock_expiry(ctx, *timeout);
  co_return proto::Unlocked{};
}

}  // namespace vevad::handlers
