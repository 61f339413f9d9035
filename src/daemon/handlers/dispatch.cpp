// The client socket's command dispatch: one visit over the command, each
// command served by its handler (this folder) under the lock mode it
// declares; the typed answer written as the response's data and the
// service's error mapped to the response in one place. A command without a
// handler does not build.
#include <optional>
#include <type_traits>
#include <vector>

#include "base/runtime.hpp"
#include "daemon/balances.hpp"
#include "daemon/blocking.hpp"
#include "daemon/client_listener.hpp"
#include "daemon/handlers/all.hpp"
#include "daemon/texts.hpp"
#include "service/service.hpp"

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

// The commands after which the front ends reload the address book.
template <class Cmd>
constexpr bool kChangesContacts = std::is_same_v<Cmd, zazu_proto::cmd::AddressBookAdd> ||
                                  std::is_same_v<Cmd, zazu_proto::cmd::AddressBookUpdate> ||
                                  std::is_same_v<Cmd, zazu_proto::cmd::AddressBookDelete>;

// The commands that move money: their payer, and a recipient that may be
// one of the wallets, whose balances are announced once they ran.
template <class Cmd>
std::optional<balances::Touched> money_touched(const Cmd& c) {
  namespace cmd = zazu_proto::cmd;
  if constexpr (std::is_same_v<Cmd, cmd::WalletSend> || std::is_same_v<Cmd, cmd::WalletTokenSend>) {
    return balances::Touched{{c.wallet_id}, {c.recipient}};
  } else if constexpr (std::is_same_v<Cmd, cmd::WalletSwap> || std::is_same_v<Cmd, cmd::WalletAirdrop> ||
                       std::is_same_v<Cmd, cmd::WalletCloseTokenAccount>) {
    return balances::Touched{{c.wallet_id}, {}};
  } else {
    return std::nullopt;
  }
}

template <class Cmd>
asio::awaitable<DaemonResponse> serve_command(std::string id, std::shared_ptr<DaemonContext> ctx, Cmd c) {
  std::string failure;
  try {
    const auto events = ctx->events;
    auto touched = money_touched(c);
    auto keep = touched ? ctx : nullptr;
    auto r = co_await serve<Cmd>(std::move(ctx), std::move(c));
    if constexpr (kChangesContacts<Cmd>)
      if (r && events) events->send(zazu_proto::event::AddressBookChanged{});
    if (touched) balances::after_send(std::move(keep), std::move(*touched), r);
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
