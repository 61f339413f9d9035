/*
 * Reads the balances of wallets again after money may have moved, and tells the front ends and the
 * user log what was found. The entry point decides whether a read is due and starts a detached
 * coroutine, so the caller goes on at once. That coroutine gathers the wallets' endpoints under
 * the state's read lock, gives the lock up, then asks the network for one wallet after another. A
 * slow peer thus delays the later announcements but blocks no change to the state.
 */
#include "daemon/balances.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>

#include "base/time.hpp"
#include "daemon/blocking.hpp"
#include "daemon/handlers/prelude.hpp"
#include "daemon/user_log.hpp"
#include "proto/events.hpp"
#include "service/chain.hpp"
#include "service/service.hpp"
#include "telemetry/detached.hpp"

namespace vevad::balances {

namespace asio = boost::asio;
namespace svc = zazu_service;

namespace {

constexpr std::string_view kTarget = "vevad::balances";

// Under the lock: the endpoints of the wallets named, each once.
std::vector<svc::ChainTarget> targets_of(const svc::ServiceState& s, const std::vector<std::string>& references,
                                         const std::vector<std::string>& addresses) {
  std::vector<svc::ChainTarget> out;
  const auto add = [&](zazu_wallet::Wallet w) {
    // A wallet can come in twice, by reference as the payer and by address as the recipient of a
    // transfer to itself; comparing ids keeps it to one read and one event.
    if (std::none_of(out.begin(), out.end(), [&](const auto& t) { return t.wallet.id == w.id; }))
      out.push_back(s.chain_target(std::move(w)));
  };
  // A reference that resolves to no wallet is skipped, and the others are still read.
  for (const auto& ref : references)
    if (auto w = handlers::resolve_wallet(s, ref)) add(std::move(*w));
  if (!addresses.empty())
    if (auto all = s.list_wallets())
      for (auto& w : *all)
        if (std::find(addresses.begin(), addresses.end(), w.public_address) != addresses.end()) add(std::move(w));
  return out;
}

// The user log's line of a balance read after money moved (one that never
// read a figure of the wallet's network says nothing): as the terminal
// writes its own reads.
zazu_logs::LogEntry reading_record(const svc::ServiceState::ChainTarget& t, const svc::BalanceReading& b) {
  using namespace zazu_logs;
  // Keeps the text before the first space: "devnet x" gives "devnet". Without a space, find
  // returns npos and the whole text stays.
  const std::string network = t.network.substr(0, t.network.find(' '));
  const std::string figure = std::to_string(b.lamports) + " lamports (" + svc::sol_amount_text(b.lamports) + " SOL)";
  if (b.stale) {
    std::string text = "Balance not refreshed on " + network + ": the network could not be reached at " +
                       svc::endpoint_host(t.endpoint.url) + "; stored figure " + figure;
    return LogEntry::create(LogLevel::Error, LogCategory::Wallet, LogAction::BalanceRefresh, text)
        .with_wallet_full(t.wallet.id, t.wallet.name, t.wallet.public_address)
        .with_error(text);
  }
  return LogEntry::create(LogLevel::Info, LogCategory::Wallet, LogAction::BalanceRefresh,
                          "Balance refreshed on " + network + ": " + figure)
      .with_wallet_full(t.wallet.id, t.wallet.name, t.wallet.public_address);
}

asio::awaitable<void> read_and_announce(std::shared_ptr<DaemonContext> ctx, std::vector<std::string> references,
                                        std::vector<std::string> addresses) {
  auto find = [references = std::move(references), addresses = std::move(addresses)](const svc::ServiceState& s) {
    return targets_of(s, references, addresses);
  };
  const auto targets = co_await under_read(*ctx, std::move(find));
  const auto records = ctx->shared->state.chain_records();
  for (const auto& t : targets) {
    auto read = [records, t] { return svc::refresh_balance(records, t); };
    const svc::BalanceReading b = co_await on_network(*ctx, std::move(read));
    zazu_proto::event::BalanceUpdated e;
    e.wallet_id = t.wallet.id;
    e.balance_lamports = b.lamports;
    e.balance_sol = svc::sol_amount_text(b.lamports);
    if (b.read_at) e.as_of = zazu_base::format_rfc3339_z(*b.read_at);
    e.stale = b.stale;
    if (b.unknown) e.balance_unknown = true;
    if (b.outdated) e.balance_outdated = true;
    // An unknown balance gets no log line, but its event still goes out, flagged.
    if (!b.unknown) user_log::write(ctx, reading_record(t, b));
    ctx->events->send(std::move(e));
  }
}

}  // namespace

void after_send(std::shared_ptr<DaemonContext> ctx, Touched touched, const svc::Error* failure) {
  // The failure is looked at only here, before the coroutine starts, so the caller's error need
  // not outlive this call.
  if (failure && !svc::may_have_moved(*failure)) return;
  if (!ctx || !ctx->events || !ctx->runtime) return;
  // Taken before the spawn, since ctx is moved into the coroutine, which then keeps the context
  // alive until the last read ends.
  auto& io = ctx->runtime->io;
  asio::co_spawn(io, read_and_announce(std::move(ctx), std::move(touched.wallets), std::move(touched.addresses)),
                 zazu_telemetry::log_exception(kTarget));
}

}  // namespace vevad::balances
