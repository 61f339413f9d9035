// The client socket's command dispatch: one visit over the command, each
// command served by its handler (this folder) under the lock mode it
// declares; the typed answer written as the response's data and the
// service's error mapped to the response in one place. A command without a
// handler does not build.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <type_traits>
#include <vector>

#include "base/runtime.hpp"
#include "daemon/balances.hpp"
#include "daemon/blocking.hpp"
#include "daemon/client_listener.hpp"
#include "daemon/handlers/all.hpp"
#include "daemon/handlers/prelude.hpp"
#include "daemon/networks.hpp"
#include "daemon/texts.hpp"
#include "db/convert.hpp"
#include "daemon/wc_bridge.hpp"
#include "service/service.hpp"
#include "telemetry/detached.hpp"

namespace vevad::client_listener {

namespace asio = boost::asio;
using zazu_proto::DaemonResponse;
using handlers::Handler;
using handlers::Lock;

namespace {

template <class Cmd>
concept Served = requires { Handler<Cmd>::lock; };

DaemonResponse answer(const std::string& id, const zazu_service::Error& e) {
  if (e.kind == zazu_service::ErrorKind::Locked) return DaemonResponse::password_required(id, e.wallet_id);
  auto r = err_response(id, e.text);
  // A chain failure after the send: not known to have failed.
  if (e.kind == zazu_service::ErrorKind::Chain && e.may_still_land) r.outcome_unknown = true;
  return r;
}

template <class Cmd>
DaemonResponse answer(const std::string& id, const handlers::Reply<Cmd>& r) {
  if (!r) return answer(id, r.error());
  return DaemonResponse::ok(id, zazu_proto::answer_json(*r));
}

// Runs the handler as its lock mode says; an exception it ends with is the
// "Task failed: " answer.
template <class Cmd>
asio::awaitable<handlers::Reply<Cmd>> serve(std::shared_ptr<DaemonContext> ctx, Cmd c) {
  static_assert(Served<Cmd>, "every client command has a handler (handlers/all.hpp)");
  using H = Handler<Cmd>;
  if constexpr (H::lock == Lock::Inline) {
    co_return H::run(*ctx, c);
  } else if constexpr (H::lock == Lock::Own) {
    co_return co_await H::run(std::move(ctx), std::move(c));
  } else if constexpr (H::lock == Lock::Read) {
    auto job = [c = std::move(c)](const zazu_service::ServiceState& s) { return H::run(s, c); };
    co_return co_await under_read(*ctx, std::move(job));
  } else if constexpr (H::lock == Lock::Shared) {
    auto job = [c = std::move(c)](const zazu_service::ServiceState& s) { return H::run(s, c); };
    co_return co_await under_shared(*ctx, std::move(job));
  } else {
    static_assert(H::lock == Lock::Write);
    auto job = [c = std::move(c)](zazu_service::ServiceState& s) { return H::run(s, c); };
    co_return co_await under_write(*ctx, std::move(job));
  }
}

// The commands that set a wallet's endpoint (its own, or a cluster's):
// what network each endpoint serves is read again before they answer.
template <class Cmd>
constexpr bool kSetsEndpoints = std::is_same_v<Cmd, zazu_proto::cmd::WalletUpdateSettings> ||
                                std::is_same_v<Cmd, zazu_proto::cmd::UpdateRpcOverrides>;
// The commands that move a wallet to another network, or take it away: the
// dapp sessions naming a network their wallet left, or whose wallet is gone,
// are ended once one ran (and what waits of them refused).
template <class Cmd>
constexpr bool kMayMoveNetworks = kSetsEndpoints<Cmd> || std::is_same_v<Cmd, zazu_proto::cmd::WalletDelete>;

// What the front ends follow after a command, said once for each command
// (a command that is not listed here does not build):
enum class Follows {
  Nothing,   // it reads, changes nothing a front end shows (a wallet
             // unlocked), or what it changes is announced where that
             // happens (decisions, dapps, the relay)
  Contacts,  // the address book: `address_book_changed`, once it succeeded
  Keys,      // a key: `slk_changed` with its id, once it succeeded
  Wallets,   // a wallet: `wallet_changed` with its whole id, once it succeeded
  Settings,  // the settings: `settings_changed`, once it succeeded
  Network,   // the endpoints of a network, so any wallet: `wallet_changed`,
             // and the settings that hold them: `settings_changed`
  Money,     // the balances it may have moved, succeeded or not (balances.hpp)
};
template <class Cmd>
constexpr std::optional<Follows> kFollows = std::nullopt;
#define ZAZU_FOLLOW(What, Cmd) \
  template <>                  \
  constexpr std::optional<Follows> kFollows<zazu_proto::cmd::Cmd> = Follows::What;
ZAZU_FOLLOW(Nothing, WalletList)
ZAZU_FOLLOW(Nothing, WalletDetails)
ZAZU_FOLLOW(Nothing, WalletBalance)
ZAZU_FOLLOW(Nothing, WalletTokenList)
ZAZU_FOLLOW(Nothing, WalletTransactions)
ZAZU_FOLLOW(Nothing, WalletSwapQuote)
ZAZU_FOLLOW(Nothing, WalletSendCost)
ZAZU_FOLLOW(Nothing, WalletExportSeed)
ZAZU_FOLLOW(Nothing, UnlockWallet)
ZAZU_FOLLOW(Nothing, SlkList)
ZAZU_FOLLOW(Nothing, SlkDetails)
ZAZU_FOLLOW(Nothing, SlkUsageHistory)
ZAZU_FOLLOW(Nothing, ListRequests)
ZAZU_FOLLOW(Nothing, ApproveRequest)
ZAZU_FOLLOW(Nothing, DenyRequest)
ZAZU_FOLLOW(Nothing, DeleteRequest)
ZAZU_FOLLOW(Nothing, AddressBookList)
ZAZU_FOLLOW(Nothing, WcConnect)
ZAZU_FOLLOW(Nothing, WcDisconnect)
ZAZU_FOLLOW(Nothing, WcApproveProposal)
ZAZU_FOLLOW(Nothing, WcRejectProposal)
ZAZU_FOLLOW(Nothing, WcApproveRequest)
ZAZU_FOLLOW(Nothing, WcRejectRequest)
ZAZU_FOLLOW(Nothing, WcStatus)
ZAZU_FOLLOW(Nothing, GetLogs)
ZAZU_FOLLOW(Nothing, GetSettings)
ZAZU_FOLLOW(Nothing, RelayEnable)
ZAZU_FOLLOW(Nothing, RelayDisable)
ZAZU_FOLLOW(Nothing, RelayStatus)
ZAZU_FOLLOW(Nothing, DaemonStatus)
ZAZU_FOLLOW(Nothing, DaemonShutdown)
ZAZU_FOLLOW(Nothing, Subscribe)
ZAZU_FOLLOW(Contacts, AddressBookAdd)
ZAZU_FOLLOW(Contacts, AddressBookUpdate)
ZAZU_FOLLOW(Contacts, AddressBookDelete)
ZAZU_FOLLOW(Keys, SlkCreate)
ZAZU_FOLLOW(Keys, SlkRevoke)
ZAZU_FOLLOW(Keys, SlkDelete)
ZAZU_FOLLOW(Wallets, WalletCreate)
ZAZU_FOLLOW(Wallets, WalletImport)
ZAZU_FOLLOW(Wallets, WalletRename)
ZAZU_FOLLOW(Wallets, WalletUpdateSettings)
ZAZU_FOLLOW(Wallets, WalletPin)
ZAZU_FOLLOW(Wallets, WalletChangeProtection)
ZAZU_FOLLOW(Wallets, WalletDelete)
ZAZU_FOLLOW(Settings, UpdateSettings)
ZAZU_FOLLOW(Network, UpdateRpcOverrides)
ZAZU_FOLLOW(Money, WalletSend)
ZAZU_FOLLOW(Money, WalletTokenSend)
ZAZU_FOLLOW(Money, WalletSwap)
ZAZU_FOLLOW(Money, WalletAirdrop)
ZAZU_FOLLOW(Money, WalletCloseTokenAccount)
#undef ZAZU_FOLLOW

// The money commands' payer, and a recipient that may be one of the wallets.
template <class Cmd>
balances::Touched money_touched(const Cmd& c) {
  if constexpr (requires { c.recipient; })
    return balances::Touched{{c.wallet_id}, {c.recipient}};
  else
    return balances::Touched{{c.wallet_id}, {}};
}

// The whole id of the wallet or key a command names, taken before it runs
// (a deleted one cannot be looked up after); none when it names none it
// can act on (the command then fails and nothing is announced).
template <class Cmd>
asio::awaitable<std::string> subject_of(DaemonContext& ctx, const Cmd& c) {
  if constexpr (requires { c.slk_id; }) {
    auto uuid = zazu_db::detail::parse_uuid(c.slk_id);
    co_return uuid ? *uuid : c.slk_id;
  } else if constexpr (requires { c.wallet_id; }) {
    auto find = [ref = c.wallet_id](const zazu_service::ServiceState& s) { return handlers::resolve_wallet(s, ref); };
    auto w = co_await under_read(ctx, std::move(find));
    co_return w ? w->id : std::string();
  } else {
    co_return std::string();
  }
}

// What a front end is told once a command ran: the change it made, by its
// line in the table above.
template <class Cmd>
void announce_change(DaemonContext& ctx, const handlers::Reply<Cmd>& r, std::string subject) {
  constexpr Follows what = *kFollows<Cmd>;
  if (!r || !ctx.events) return;
  namespace ev = zazu_proto::event;
  if constexpr (what == Follows::Contacts) {
    ctx.events->send(ev::AddressBookChanged{});
  } else if constexpr (what == Follows::Keys) {
    if constexpr (requires { r->id; }) subject = r->id;  // a key just made
    ctx.events->send(ev::SlkChanged{std::move(subject)});
  } else if constexpr (what == Follows::Wallets) {
    if constexpr (requires { r->id; }) subject = r->id;  // a wallet just made or imported
    if (!subject.empty()) ctx.events->send(ev::WalletChanged{std::move(subject)});
  } else if constexpr (what == Follows::Settings) {
    ctx.events->send(ev::SettingsChanged{});
  } else if constexpr (what == Follows::Network) {
    ctx.events->send(ev::WalletChanged{});
    ctx.events->send(ev::SettingsChanged{});
  }
}

template <class Cmd>
asio::awaitable<DaemonResponse> serve_command(std::string id, std::shared_ptr<DaemonContext> ctx, Cmd c) {
  std::string failure;
  try {
    static_assert(kFollows<Cmd>.has_value(), "every client command says what the front ends follow (kFollows)");
    constexpr Follows what = *kFollows<Cmd>;
    const auto keep = ctx;
    std::string subject;
    if constexpr (what == Follows::Keys || what == Follows::Wallets) subject = co_await subject_of(*ctx, c);
    std::optional<balances::Touched> touched;
    if constexpr (what == Follows::Money) touched = money_touched(c);
    auto r = co_await serve<Cmd>(std::move(ctx), std::move(c));
    // The network an endpoint just set serves is read before the command
    // answers (an endpoint that does not answer within the read's bound is
    // not known until it is asked again: while the daemon runs, and before
    // an approval for its wallet). The command's own announcement says it.
    constexpr auto quiet = networks::Tell::Nothing;
    if constexpr (std::is_same_v<Cmd, zazu_proto::cmd::WalletUpdateSettings>) {
      if (r && !subject.empty()) (void)co_await networks::learn(keep, networks::Which::All, subject, quiet);
    } else if constexpr (kSetsEndpoints<Cmd>) {
      if (r) (void)co_await networks::learn(keep, networks::Which::All, {}, quiet);
    }
    if constexpr (kMayMoveNetworks<Cmd>)
      if (r)
        asio::co_spawn(co_await asio::this_coro::executor, wc_bridge::follow_networks(keep),
                       zazu_telemetry::log_exception("vevad::wc"));
    if constexpr (what == Follows::Money)
      balances::after_send(keep, std::move(*touched), r);
    else
      announce_change<Cmd>(*keep, r, std::move(subject));
    co_return answer<Cmd>(id, r);
  } catch (const std::exception& e) {
    failure = std::string(texts::kTaskFailed) + e.what();
  }
  co_return err_response(std::move(id), std::move(failure));
}

}  // namespace

DaemonResponse err_response(std::string id, std::string message) {
  return DaemonResponse::failure(std::move(id), std::move(message));
}

asio::awaitable<DaemonResponse> dispatch(zazu_proto::DaemonCommand command, std::shared_ptr<DaemonContext> ctx) {
  auto visit = [&](auto& c) -> asio::awaitable<DaemonResponse> {
    using Cmd = std::decay_t<decltype(c)>;
    return serve_command<Cmd>(std::move(command.id), std::move(ctx), std::move(c));
  };
  return std::visit(visit, command.action);
}

}  // namespace vevad::client_listener
