// The API's routes. Every handler follows one pattern: read the input
// (path segment, query or JSON body) into the route's one daemon action,
// send it over a connection of its own, and answer the envelope.
#include "web/api.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <span>

#include "base/ascii.hpp"
#include "base/secret.hpp"
#include "client/socket_paths.hpp"
#include "json/json.hpp"
#include "solana/keys.hpp"
#include "web/body_reader.hpp"
#include "web/bodies.hpp"
#include "web/daemon_link.hpp"
#include "web/pages.hpp"
#include "web/texts.hpp"
#include "web/user_log.hpp"

namespace zazu_web::api {

namespace asio = boost::asio;
namespace cmd = zazu_proto::cmd;
using zazu_http::server::Method;
using zazu_http::server::Request;
using zazu_http::server::Response;
using zazu_client::connection::CommandFailure;
using zazu_proto::DaemonAction;

// ---- envelope ----

std::string ok(std::string_view data_json) {
  std::string out;
  out.reserve(data_json.size() + 20);
  out += "{\"data\":";
  out += data_json;
  out += ",\"ok\":true}";
  return out;
}

std::string err(std::string_view message) {
  std::string out = "{\"error\":";
  zazu_json::write_string(out, message);
  out += ",\"ok\":false}";
  return out;
}

std::string outcome_unknown(std::string_view message) {
  std::string out = "{\"error\":";
  zazu_json::write_string(out, message);
  out += ",\"ok\":false,\"outcome_unknown\":true}";
  return out;
}

std::string upgrading(std::string_view message) {
  std::string out = "{\"error\":";
  zazu_json::write_string(out, message);
  out += ",\"ok\":false,\"upgrading\":true}";
  return out;
}

std::string password_required(std::string_view wallet_id) {
  std::string out = "{\"ok\":false,\"password_required\":true,\"wallet_id\":";
  zazu_json::write_string(out, wallet_id);
  out += '}';
  return out;
}

// ---- checks ----

namespace {

bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  return zazu_base::constant_time_equal(
      std::span(reinterpret_cast<const std::uint8_t*>(given.data()), given.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
}

// The value of the run's key cookie, when the request carries one.
std::optional<std::string_view> key_cookie(const Request& request) {
  for (const auto& h : request.headers) {
    if (!zazu_base::ascii_iequals(h.name, "cookie")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == texts::kKeyCookie) return pair.substr(eq + 1);
    }
  }
  return std::nullopt;
}

// Where the key exchange sends the browser: the requested path when it is a
// path of this server, else the start page. A path that a browser would read
// as another host ("//host/x", "/\\host/x") or that holds anything but
// printable ASCII is never echoed.
std::string own_path(std::string_view path) {
  const bool printable = std::ranges::all_of(path, [](char c) { return c > 0x20 && c < 0x7f; });
  if (!printable || !path.starts_with('/') || path.starts_with("//") || path.find('\\') != std::string_view::npos)
    return "/";
  return std::string(path);
}

// Bound beyond loopback: a page opened with the printed key gets it as a
// cookie (and is sent to the same path without it); the API and the event
// stream answer only a browser holding it.
std::optional<Response> key_check(const WebState& state, const Request& request) {
  std::optional<std::string> offered;
  for (auto& [name, value] : zazu_http::server::parse_query(request.query)) {
    if (name == texts::kKeyParam) offered = std::move(value);
  }
  if (offered && (request.method == Method::Get || request.method == Method::Head)) {
    if (!same_secret(*offered, state.secret)) return Response::text(403, std::string(texts::kKeyMissing));
    std::string cookie = std::string(texts::kKeyCookie) + "=" + state.secret + "; HttpOnly; SameSite=Strict; Path=/";
    return Response::empty(303)
        .with_header("Location", own_path(request.path))
        .with_header("Set-Cookie", std::move(cookie))
        .with_header("Cache-Control", "no-store");
  }
  if (!request.path.starts_with("/api/")) return std::nullopt;
  auto held = key_cookie(request);
  if (held && same_secret(*held, state.secret)) return std::nullopt;
  return Response::json(err(texts::kKeyMissing), 401);
}

}  // namespace

std::optional<Response> guard(const WebState& state, const Request& request) {
  const zazu_http::server::Endpoint served{state.bind_address, state.port};
  auto host = request.header("host");
  if (!host || !zazu_http::server::host_names_endpoint(*host, served))
    return Response::text(403, std::string(texts::kForeignHost));
  if (request.method != Method::Get && request.method != Method::Head) {
    auto origin = request.header("origin");
    if (origin && !zazu_http::server::origin_names_endpoint(*origin, served))
      return Response::text(403, std::string(texts::kForeignOrigin));
  }
  if (!state.secret.empty()) return key_check(state, request);
  return std::nullopt;
}

std::optional<std::uint32_t> read_limit(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

namespace {

constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

// Scripts, workers (the tabs' shared event stream), fetches and images from
// this server only; styles also inline (the pages' markup carries style
// attributes); never framed.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// ---- the one handler pattern ----

// A route's input turned into its action, or the refusal of the input.
using Build = std::function<std::expected<DaemonAction, Response>(Request&)>;

// Transfer routes answer a locked wallet with the password-needed
// envelope; every other route reports it as an error.
enum class Locked { Error, AskPassword };

// A change made in the browser goes to the user log, after the answer, as
// its route's record says.
void note_in_user_log(const std::shared_ptr<const WebState>& state, const user_log::Kind* kind, const Request& request,
                      const std::expected<std::string, CommandFailure>& answer, const asio::any_io_executor& ex) {
  if (!state->user_log || !kind) return;
  if (!answer && answer.error().password_required()) return;
  auto entry = user_log::entry_for(*kind, request.body, zazu_client::connection::ended_in(answer),
                                   answer ? std::string_view(*answer) : std::string_view(answer.error().text()));
  if (entry) asio::co_spawn(ex, user_log::write(state, std::move(*entry)), asio::detached);
}

// `logged`: the user-log record of a POST route; none for a read.
asio::awaitable<Response> run_route(std::shared_ptr<const WebState> state, std::shared_ptr<const Build> build,
                                    Locked locked, const user_log::Kind* logged, Request& request) {
  auto action = (*build)(request);
  if (!action) co_return std::move(action.error());
  auto answer = co_await exchange(*state, std::move(*action));
  note_in_user_log(state, logged, request, answer, co_await asio::this_coro::executor);
  if (answer) co_return Response::json(ok(*answer));
  const CommandFailure& f = answer.error();
  switch (f.kind) {
    case CommandFailure::Kind::ConnectFailed:
      co_return Response::json(err(std::string(texts::kFailedToConnect) + f.text()));
    case CommandFailure::Kind::PasswordRequired:
      if (locked == Locked::AskPassword) co_return Response::json(password_required(f.wallet_id));
      break;
    case CommandFailure::Kind::Upgrading: co_return Response::json(upgrading(f.text()));
    case CommandFailure::Kind::Unreachable:
    case CommandFailure::Kind::TimedOut:
    case CommandFailure::Kind::Daemon:
    case CommandFailure::Kind::Unreadable:
      // A command that changes something was sent and its answer lost: the
      // page says it is not confirmed, never that it failed. A read lost
      // that way changed nothing: a plain failure.
      if (f.outcome_unknown && request.method != zazu_http::server::Method::Get)
        co_return Response::json(outcome_unknown(f.client_text()));
      break;
  }
  co_return Response::json(err(f.client_text()));
}

zazu_http::server::Handler route(const std::shared_ptr<const WebState>& state, Build build, Locked locked = Locked::Error,
                                 const user_log::Kind* logged = nullptr) {
  auto shared = std::make_shared<const Build>(std::move(build));
  return [state, shared, locked, logged](Request& request) { return run_route(state, shared, locked, logged, request); };
}

asio::awaitable<Response> never_stored(zazu_http::server::Handler handler, Request& request) {
  Response r = co_await handler(request);
  co_return std::move(r.with_header("Cache-Control", "no-store"));
}

// A route whose answers carry secrets (a seed phrase, key tokens): no
// cache keeps them.
zazu_http::server::Handler secret(zazu_http::server::Handler handler) {
  return [handler = std::move(handler)](Request& request) { return never_stored(handler, request); };
}

using Built = std::expected<DaemonAction, Response>;

// Answers that carry secrets (a seed phrase, key tokens) are kept by no cache.
enum class Stored { Any, Never };

// The API's routes as they are registered: a read by its path; a POST only
// from its user-log record (user_log::logged_route, checked while the
// program is built), whose path it takes and whose record it writes.
struct Routes {
  zazu_http::server::Router& router;
  const std::shared_ptr<const WebState>& state;
  void get(std::string_view path, zazu_http::server::Handler handler) { router.get(path, std::move(handler)); }
  void post(const user_log::Kind& kind, Build build, Locked locked = Locked::Error, Stored stored = Stored::Any) {
    auto handler = route(state, std::move(build), locked, &kind);
    router.post(kind.path, stored == Stored::Never ? secret(std::move(handler)) : std::move(handler));
  }
};
using user_log::logged_route;

// An action without parameters.
template <class A>
Build plain() {
  return [](Request&) -> Built { return DaemonAction(A{}); };
}

// A POST whose action has no parameters: the body is not read, but the
// request must say it carries JSON (a form of another site cannot).
template <class A>
Build plain_post() {
  return [](Request& request) -> Built {
    if (auto refused = require_json(request)) return std::unexpected(std::move(*refused));
    return DaemonAction(A{});
  };
}

std::string path_id(const Request& request) { return std::string(request.param("id").value_or("")); }

// An action whose one parameter (a wallet or key reference) is the path's
// `{id}` segment.
template <class A, auto Member>
Build id_from_path() {
  return [](Request& request) -> Built {
    A a;
    a.*Member = path_id(request);
    return DaemonAction(std::move(a));
  };
}

template <class A>
Build wallet_in_path() {
  return id_from_path<A, &A::wallet_id>();
}

template <class A>
Build slk_in_path() {
  return id_from_path<A, &A::slk_id>();
}

// An action made from the JSON body read as B.
template <class B, class Make>
Build from_body(Make make) {
  return [make](Request& request) -> Built {
    auto body = read_body<B>(request);
    if (!body) return std::unexpected(std::move(body.error()));
    return DaemonAction(make(std::move(*body)));
  };
}

template <class A>
A with_request_id(RequestIdBody b) {
  A a;
  a.request_id = std::move(b.request_id);
  return a;
}

template <class A>
A with_slk_id(SlkRevokeBody b) {
  A a;
  a.slk_id = std::move(b.slk_id);
  return a;
}

template <class A, class B>
A with_password(B b) {
  A a;
  a.wallet_id = std::move(b.wallet_id);
  a.password = std::move(b.password);
  return a;
}

// Each permission flag the body names, by its name (the body carries every
// flag); one absent or null keeps the value `p` holds.
void take_permission_flags(const SlkCreateBody& b, zazu_core::slk::SlkPermissions& p) {
  constexpr auto flags = zazu_core::slk::SlkPermissions::json_table().fields;
  constexpr auto given = SlkCreateBody::json_table().fields;
  const auto take = [&](const auto& flag, const auto& field) {
    using F = typename std::decay_t<decltype(flag)>::type;
    using G = typename std::decay_t<decltype(field)>::type;
    if constexpr (std::is_same_v<F, bool> && std::is_same_v<G, std::optional<bool>>)
      if (flag.name == field.name) flag.of(p) = field.of(b).value_or(flag.of(p));
  };
  const auto take_flag = [&](const auto& flag) { std::apply([&](const auto&... field) { (..., take(flag, field)); }, given); };
  std::apply([&](const auto&... flag) { (..., take_flag(flag)); }, flags);
}

cmd::SlkCreate slk_create(SlkCreateBody b) {
  cmd::SlkCreate c;
  c.name = std::move(b.name);
  c.wallet_ids = std::move(b.wallet_ids);
  c.all_wallets = b.all_wallets.value_or(false);
  c.duration_secs = b.duration_secs.value_or(14400);
  auto& p = c.permissions;
  // Absent or null, reading and receiving are granted, nothing else.
  p.can_balance = p.can_receive = true;
  take_permission_flags(b, p);
  p.allowed_tokens = std::move(b.allowed_tokens).value_or(std::vector<std::string>{});
  p.denied_tokens = std::move(b.denied_tokens).value_or(std::vector<std::string>{});
  auto& l = c.constraints;
  l.max_amount_per_tx = std::move(b.max_amount_per_tx);
  l.total_amount = std::move(b.total_amount);
  l.whitelist = std::move(b.whitelist).value_or(std::vector<std::string>{});
  l.token_constraints = std::move(b.token_constraints).value_or(decltype(l.token_constraints){});
  l.max_slippage_bps = b.max_slippage_bps;
  c.fallback_to_approval = b.fallback_to_approval.value_or(false);
  c.all_addresses = b.all_addresses.value_or(false);
  c.token_slippage_bps = std::move(b.token_slippage_bps);
  return c;
}

Build get_logs() {
  return [](Request& request) -> Built {
    cmd::GetLogs a;
    // Of a key given twice, the last one counts.
    for (auto& [name, value] : zazu_http::server::parse_query(request.query)) {
      if (name == "limit") a.limit = read_limit(value);
      if (name == "level") a.level = std::move(value);
    }
    return DaemonAction(std::move(a));
  };
}

// The event stream's answer: its head once the daemon has subscribed the
// stream's connection (a request made after the browser sees the stream
// open is never missed), the events as they come.
asio::awaitable<Response> sse_events(std::shared_ptr<const WebState> state) {
  auto subscription = co_await subscribe_events(*state);
  if (refused(*subscription))
    co_return Response::text(503, std::string(texts::kTooManyStreams)).with_header("Retry-After", "5");
  zazu_http::server::Stream stream;
  stream.keepalive = std::chrono::seconds(15);
  stream.keepalive_text = std::string(zazu_http::server::kSseKeepalive);
  stream.max_backlog = kStreamQueue;
  stream.produce = [subscription](zazu_http::server::StreamWriter& writer) {
    return relay_events(subscription, writer);
  };
  co_return Response::streamed(std::string(texts::kEventStreamType), std::move(stream))
      .with_header("Cache-Control", "no-cache");
}

// Whether a recipient is an address and whether a key can control it (an
// address off the Ed25519 curve belongs to a program or is derived: no
// private key exists for it). Answered here: the daemon is not asked.
asio::awaitable<Response> address_check(Request& request) {
  std::string address;
  for (auto& [name, value] : zazu_http::server::parse_query(request.query))
    if (name == "address") address = std::move(value);
  auto key = zazu_solana::Pubkey::parse(address);
  std::string data = "{\"on_curve\":";
  data += key && zazu_solana::is_on_curve(key->bytes) ? "true" : "false";
  data += ",\"valid\":";
  data += key ? "true" : "false";
  data += '}';
  co_return Response::json(ok(data));
}

// The command an MCP client's configuration starts: this program's whole
// path. Answered here, behind the run's key like every API route (the pages
// themselves never carry it).
asio::awaitable<Response> mcp_command() {
  std::string data = "{\"command\":";
  zazu_json::write_string(data, pages::own_command());
  data += '}';
  co_return Response::json(ok(data));
}

}  // namespace

namespace {

// Wallets read: the list, one wallet, its tokens and history; the address book.
void wallet_query_routes(Routes& r, const std::shared_ptr<const WebState>& s) {
  r.get("/api/wallets", route(s, plain<cmd::WalletList>()));
  r.get("/api/wallets/{id}", route(s, wallet_in_path<cmd::WalletDetails>()));
  r.get("/api/wallets/{id}/tokens", route(s, wallet_in_path<cmd::WalletTokenList>()));
  r.get("/api/wallets/{id}/transactions", route(s, [](Request& request) -> Built {
          cmd::WalletTransactions a;
          a.wallet_id = path_id(request);
          a.limit = 50;  // always the first page; the query is not read
          return DaemonAction(std::move(a));
        }));
  r.get("/api/address-book", route(s, plain<cmd::AddressBookList>()));
  r.get("/api/address-check", [](Request& request) { return address_check(request); });
}

// The agents' requests: list and decide.
void request_routes(Routes& r, const std::shared_ptr<const WebState>& s) {
  r.get("/api/requests", route(s, plain<cmd::ListRequests>()));
  // A request for a locked wallet is not run: the page asks for the
  // wallet's password and approves again.
  r.post(logged_route("/api/requests/approve"), from_body<ApproveRequestBody>([](ApproveRequestBody b) {
           return cmd::ApproveRequest{std::move(b.request_id), b.revision};
         }),
         Locked::AskPassword);
  r.post(logged_route("/api/requests/deny"), from_body<RequestIdBody>(with_request_id<cmd::DenyRequest>));
  r.post(logged_route("/api/requests/delete"), from_body<RequestIdBody>(with_request_id<cmd::DeleteRequest>));
}

// Wallets managed: create, import, delete, settings, rename, export, airdrop, unlock, refresh.
void wallet_management_routes(Routes& r) {
  r.post(logged_route("/api/wallets/create"), from_body<CreateWalletBody>([](CreateWalletBody b) {
           cmd::WalletCreate a;
           a.name = std::move(b.name);
           a.password = std::move(b.password);
           a.network = std::move(b.network).value_or("solana");
           return a;
         }));
  r.post(logged_route("/api/wallets/import"), from_body<ImportWalletBody>([](ImportWalletBody b) {
           cmd::WalletImport a;
           a.name = std::move(b.name);
           a.seed_phrase = std::move(b.seed_phrase);
           a.private_key = std::move(b.private_key);
           a.password = std::move(b.password);
           a.network = std::move(b.network).value_or("solana");
           return a;
         }));
  r.post(logged_route("/api/wallets/delete"), from_body<DeleteWalletBody>([](DeleteWalletBody b) {
           cmd::WalletDelete a;
           a.wallet_id = std::move(b.wallet_id);
           return a;
         }));
  r.post(logged_route("/api/wallets/settings"), from_body<WalletSettingsBody>([](WalletSettingsBody b) {
           return cmd::WalletUpdateSettings{std::move(b.wallet_id), std::move(b.cluster), std::move(b.custom_rpc_url),
                                            b.auto_refresh_secs};
         }));
  r.post(logged_route("/api/wallets/rename"), from_body<RenameBody>([](RenameBody b) {
           return cmd::WalletRename{std::move(b.wallet_id), std::move(b.new_name)};
         }));
  r.post(logged_route("/api/wallets/export"), from_body<ExportBody>(with_password<cmd::WalletExportSeed, ExportBody>),
         Locked::Error, Stored::Never);
  r.post(logged_route("/api/wallets/airdrop"), from_body<AirdropBody>([](AirdropBody b) {
           return cmd::WalletAirdrop{std::move(b.wallet_id), b.amount_sol.value_or(1.0)};
         }));
  r.post(logged_route("/api/wallets/unlock"), from_body<UnlockBody>(with_password<cmd::UnlockWallet, UnlockBody>));
  r.post(logged_route("/api/wallets/{id}/refresh"), [](Request& request) -> Built {
           if (auto refused = require_json(request)) return std::unexpected(std::move(*refused));
           return wallet_in_path<cmd::WalletBalance>()(request);
         });
}

// What moves funds: a locked wallet is answered with the password-needed envelope.
void transfer_routes(Routes& r) {
  r.post(logged_route("/api/wallets/send"), from_body<SendBody>([](SendBody b) {
           return cmd::WalletSend{std::move(b.wallet_id), std::move(b.recipient), std::move(b.amount), b.confirmed_costs,
                                  std::move(b.confirmed_chain_id)};
         }),
         Locked::AskPassword);
  r.post(logged_route("/api/wallets/send-token"), from_body<SendTokenBody>([](SendTokenBody b) {
           return cmd::WalletTokenSend{std::move(b.wallet_id), std::move(b.mint), std::move(b.recipient),
                                       std::move(b.amount), b.confirmed_costs, std::move(b.confirmed_chain_id)};
         }),
         Locked::AskPassword);
  // What else a send takes from the wallet, named in its confirmation.
  r.post(logged_route("/api/wallets/send/cost"), from_body<SendCostBody>([](SendCostBody b) {
           return cmd::WalletSendCost{std::move(b.wallet_id), std::move(b.recipient), std::move(b.amount), std::move(b.mint)};
         }));
  r.post(logged_route("/api/wallets/swap"), from_body<SwapBody>([](SwapBody b) {
           return cmd::WalletSwap{std::move(b.wallet_id), std::move(b.input_mint), std::move(b.output_mint),
                                  std::move(b.amount),    b.slippage_bps,          std::move(b.platform),
                                  b.min_out_amount,       std::move(b.confirmed_chain_id)};
         }),
         Locked::AskPassword);
  // The quote the swap form shows before its confirmation.
  r.post(logged_route("/api/wallets/swap/quote"), from_body<SwapBody>([](SwapBody b) {
           return cmd::WalletSwapQuote{std::move(b.wallet_id), std::move(b.input_mint), std::move(b.output_mint),
                                       std::move(b.amount),    b.slippage_bps,          std::move(b.platform)};
         }));
}

// Short-lived keys.
void key_routes(Routes& r, const std::shared_ptr<const WebState>& s) {
  r.get("/api/slks", secret(route(s, plain<cmd::SlkList>())));
  r.get("/api/slks/{id}", secret(route(s, slk_in_path<cmd::SlkDetails>())));
  r.get("/api/slks/{id}/usage", route(s, slk_in_path<cmd::SlkUsageHistory>()));
  r.post(logged_route("/api/slks/create"), from_body<SlkCreateBody>(slk_create), Locked::Error, Stored::Never);
  r.post(logged_route("/api/slks/revoke"), from_body<SlkRevokeBody>(with_slk_id<cmd::SlkRevoke>));
  r.post(logged_route("/api/slks/delete"), from_body<SlkRevokeBody>(with_slk_id<cmd::SlkDelete>));
}

// Contacts and dapp pairing.
void contact_and_dapp_routes(Routes& r) {
  r.post(logged_route("/api/wc/connect"), from_body<WcConnectBody>([](WcConnectBody b) {
           return cmd::WcConnect{std::move(b.uri)};
         }));
  r.post(logged_route("/api/wc/disconnect"), from_body<WcDisconnectBody>([](WcDisconnectBody b) {
           return cmd::WcDisconnect{std::move(b.topic)};
         }));
  r.post(logged_route("/api/wc/proposals/approve"), from_body<WcProposalBody>([](WcProposalBody b) {
           return cmd::WcApproveProposal{std::move(b.request_id), std::move(b.wallet_id)};
         }));
  r.post(logged_route("/api/wc/proposals/reject"), from_body<RequestIdBody>([](RequestIdBody b) {
           return cmd::WcRejectProposal{{std::move(b.request_id)}};
         }));
  r.post(logged_route("/api/wc/requests/approve"), from_body<WcRequestBody>([](WcRequestBody b) {
           return cmd::WcApproveRequest{std::move(b.request_id), std::move(b.password)};
         }),
         Locked::AskPassword);
  r.post(logged_route("/api/wc/requests/reject"), from_body<RequestIdBody>([](RequestIdBody b) {
           return cmd::WcRejectRequest{{std::move(b.request_id)}};
         }));
  r.post(logged_route("/api/address-book/add"), from_body<AddContactBody>([](AddContactBody b) {
           return cmd::AddressBookAdd{std::move(b.name), std::move(b.address), std::move(b.network),
                                      std::move(b.memo)};
         }));
  r.post(logged_route("/api/address-book/delete"), from_body<DeleteContactBody>([](DeleteContactBody b) {
           return cmd::AddressBookDelete{b.id};
         }));
  r.post(logged_route("/api/address-book/update"), from_body<UpdateContactBody>([](UpdateContactBody b) {
           return cmd::AddressBookUpdate{b.id, std::move(b.name), std::move(b.address), std::move(b.network),
                                         std::move(b.memo)};
         }));
}

// Settings, logs, status, the relay and the event stream.
void settings_routes(Routes& r, const std::shared_ptr<const WebState>& s) {
  r.get("/api/logs", route(s, get_logs()));
  r.get("/api/settings", route(s, plain<cmd::GetSettings>()));
  r.post(logged_route("/api/settings/update"), from_body<UpdateSettingsBody>([](UpdateSettingsBody b) {
           return cmd::UpdateSettings{std::move(b.settings_json)};
         }));
  r.post(logged_route("/api/settings/rpc"), from_body<RpcOverridesBody>([](RpcOverridesBody b) {
           return cmd::UpdateRpcOverrides{std::move(b.devnet_rpc_url), std::move(b.testnet_rpc_url),
                                          std::move(b.mainnet_rpc_url)};
         }));
  r.get("/api/status", route(s, plain<cmd::DaemonStatus>()));
  r.get("/api/relay/status", route(s, plain<cmd::RelayStatus>()));
  r.get("/api/wc/status", route(s, plain<cmd::WcStatus>()));
  r.post(logged_route("/api/relay/enable"), plain_post<cmd::RelayEnable>());
  r.post(logged_route("/api/relay/disable"), plain_post<cmd::RelayDisable>());
  r.get("/api/events", [s](Request&) { return sse_events(s); });
  r.get("/api/mcp-command", [](Request&) { return mcp_command(); });
}

}  // namespace

zazu_http::server::Router routes(std::shared_ptr<const WebState> state) {
  zazu_http::server::Router router;
  Routes r{router, state};
  wallet_query_routes(r, state);
  request_routes(r, state);
  wallet_management_routes(r);
  transfer_routes(r);
  key_routes(r, state);
  contact_and_dapp_routes(r);
  settings_routes(r, state);
  return router;
}

std::expected<std::shared_ptr<zazu_http::server::Server>, zazu_http::server::ServerError> open_server(
    boost::asio::io_context& io, std::shared_ptr<WebState> state) {
  zazu_http::server::ServerOptions options;
  options.body_limit = kBodyLimit;
  options.body_too_large_text = std::string(texts::kBufferFailed) + std::string(texts::kLengthLimit);
  options.guard = [state](const Request& request) { return guard(*state, request); };
  // No page or answer of this server may be shown inside another site's
  // frame, and the pages run only this server's own scripts.
  options.default_headers = {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", std::string(kPolicy)}};
  // Another user of this machine is refused, whatever the bind.
  options.owner_uid = ::geteuid();
  options.foreign_user_text = std::string(texts::kForeignUser);
  if (!state->links) state->links = make_links(state->socket_dir / zazu_client::connection::kClientSocketName);
  // The page router first, then the API's.
  auto router = pages::routes();
  router.merge(routes(state));
  auto server = zazu_http::server::Server::listen(io, state->bind_address, state->port, std::move(router), std::move(options));
  // The checks compare against the port really bound (port 0 picks one);
  // nothing is accepted before the server runs.
  if (server) state->port = (*server)->local_endpoint().port;
  return server;
}

}  // namespace zazu_web::api
