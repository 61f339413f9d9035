// One-shot `link` commands: the request of each operation, the exchange,
// and the printed outcome with its exit code.
#include <unistd.h>

#include <cstdio>

#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "link/cli_print.hpp"
#include "link/render.hpp"
#include "link/run.hpp"
#include "link/swap_tokens.hpp"
#include "link/texts.hpp"

namespace zazu_link::cli {

namespace asio = zazu_base::asio;
using zazu_proto::McpRequest;
using R = zazu_proto::McpResponse;

namespace {

// Writes by length, so a zero byte inside the text does not end it early, and flushes at once so
// the output does not wait in the buffer.
void write_to(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

std::string safe(std::string_view s) { return zazu_base::replace_controls(s); }

// Values shown on a terminal have their control characters replaced.
render::Clean clean_for(bool to_stderr) {
  // The check is made for the one stream that will be written: with stdout sent to a file and
  // stderr on a terminal, results keep their exact bytes while errors are cleaned.
  return ::isatty(to_stderr ? 2 : 1) ? &safe : &render::unchanged;
}

// What a command sends and how it reads the answer; or, when it can send
// nothing (a swap's token that names no mint), why.
struct Plan {
  // When `refused` is set, only the id of this request is used, to label the error.
  McpRequest request;
  // Read only when `with_slk` is true; otherwise `send` drops it.
  std::optional<std::string> slk;
  bool with_slk = false;  // sent through send_request_with_slk
  std::optional<std::string> refused = std::nullopt;
};

// Turns an outcome into output and an exit code. The checks run in order: no answer at all, an
// answer of another kind than Expected, then the expected one. `json_always_ok` affects only the
// last case in JSON form, so failures before it still return 1.
template <class Expected, class Render>
int finish(const socket::Outcome& out, bool json, Render&& text_of, bool json_always_ok = false) {
  // Without an answer there is no response to print as JSON, so this goes to stderr as text even
  // when `json` is set.
  if (!out) return print_conn_error(out.error());
  const auto* e = std::get_if<Expected>(&out->v);
  if (e == nullptr) return print_error_response(*out, json);
  // The first rendering is needed in JSON form too, since it yields the exit code. It also tells
  // which stream the text belongs to, and that must be known before a cleaning function can be
  // chosen.
  render::Printed p = text_of(*e, &render::unchanged);
  if (json) {
    print_json(*out);
    return json_always_ok ? 0 : p.code;
  }
  const render::Clean c = clean_for(p.to_stderr);
  // Renders again only when cleaning applies. The function is handed to the renderer instead of
  // being run over the finished text, so the renderer applies it to values while it lays them out.
  if (c != &render::unchanged) p = text_of(*e, c);
  write_to(p.to_stderr ? stderr : stdout, p.text);
  return p.code;
}

// Takes its arguments by value: a coroutine may outlive the caller's temporaries, so it has to own
// what it uses after a suspension.
asio::awaitable<socket::Outcome> send(Plan plan, std::string path) {
  // The flag decides, not the presence of a key: a wallet command without --slk still goes this
  // way, with an empty optional.
  if (plan.with_slk) co_return co_await socket::send_request_with_slk(std::move(path), std::move(plan.request),
                                                                       std::move(plan.slk));
  co_return co_await socket::send_request(std::move(path), std::move(plan.request));
}

std::string new_id() { return zazu_base::uuid_v4(); }

// The fields are filled by position, so the order here must follow TxFilter's. Several neighbours
// have the same type, and the compiler would not notice two of them swapped.
zazu_proto::TxFilter filter_of(const wallet::Transactions& t) {
  return zazu_proto::TxFilter{t.direction, t.min_amount, t.max_amount, t.counterparty, t.token_mint,
                              t.after,     t.before,     t.limit,      t.offset};
}

// Tests whether an option was given, not its value: a limit of 0 still counts as a filter. A field
// added to `filter_of` must be added here too, or it is dropped when given alone.
bool has_filter(const wallet::Transactions& t) {
  return t.direction || t.min_amount || t.max_amount || t.counterparty || t.token_mint || t.after || t.before ||
         t.limit || t.offset;
}

// ---- Requests --------------------------------------------------------------

Plan plan_of(const WalletCommand& w) {
  return std::visit(
      [](const auto& c) -> Plan {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, wallet::List>) {
          return {McpRequest{McpRequest::WalletList{new_id()}}, c.slk, true};
        } else if constexpr (std::is_same_v<T, wallet::Receive>) {
          return {McpRequest{McpRequest::WalletReceive{new_id(), c.wallet}}, c.slk, true};
        } else if constexpr (std::is_same_v<T, wallet::Send>) {
          return {McpRequest{McpRequest::WalletSend{new_id(), c.wallet, c.recipient, c.amount}}, c.slk, true};
        } else if constexpr (std::is_same_v<T, wallet::Details>) {
          return {McpRequest{McpRequest::WalletDetails{new_id(), c.wallet}}, c.slk, true};
        } else if constexpr (std::is_same_v<T, wallet::Balance>) {
          return {McpRequest{McpRequest::WalletBalance{new_id(), c.wallet}}, c.slk, true};
        } else if constexpr (std::is_same_v<T, wallet::Transactions>) {
          std::optional<zazu_proto::TxFilter> f;
          // With no option given the request carries no filter at all, rather than a filter whose
          // fields are all empty.
          if (has_filter(c)) f = filter_of(c);
          return {McpRequest{McpRequest::WalletTransactions{new_id(), c.wallet, std::move(f)}}, c.slk, true};
        } else if constexpr (std::is_same_v<T, wallet::TokenList>) {
          return {McpRequest{McpRequest::WalletTokenList{new_id(), c.wallet}}, c.slk, true};
        } else if constexpr (std::is_same_v<T, wallet::TokenSend>) {
          return {McpRequest{McpRequest::WalletTokenSend{new_id(), c.wallet, c.mint, c.recipient, c.amount}}, c.slk,
                  true};
        } else {
          // A new wallet command without its own branch lands here and stops the build, instead of
          // being sent as a swap.
          static_assert(std::is_same_v<T, wallet::Swap>);
          // Tokens named by symbol are sent as their mints.
          auto mints = swap_tokens::resolve(c.input_mint, c.output_mint);
          // Made before the check because both outcomes need it: the refusal is reported under
          // this id, just as an answer would be.
          const std::string id = new_id();
          if (!mints) return {McpRequest{McpRequest::WalletSwap{id}}, c.slk, true, std::move(mints.error())};
          return {McpRequest{McpRequest::WalletSwap{id, c.wallet, std::move(mints->input), std::move(mints->output),
                                                    c.amount, c.slippage_bps, c.platform}},
                  c.slk, true};
        }
      },
      w);
}

// These requests go without a separate key: Info and Revoke carry their token inside the request
// itself.
Plan plan_of(const SlkCommand& s) {
  return std::visit(
      [](const auto& c) -> Plan {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, slk::Request>) {
          McpRequest::RequestSlk r;
          r.request_id = new_id();
          r.name = c.name;
          r.wallet_names = c.wallets;
          r.permissions = c.permissions;
          r.constraints = c.constraints;
          // Passed on without conversion, so the command's duration is already in seconds: 3600
          // means one hour.
          r.duration_secs = c.duration;
          return {McpRequest{std::move(r)}, std::nullopt, false};
        } else if constexpr (std::is_same_v<T, slk::Info>) {
          return {McpRequest{McpRequest::GetSlkInfo{new_id(), c.token}}, std::nullopt, false};
        } else {
          return {McpRequest{McpRequest::SlkRevoke{new_id(), c.token}}, std::nullopt, false};
        }
      },
      s);
}

Plan plan_of(const AddressBookCommand& a) {
  if (const auto* l = std::get_if<address_book::List>(&a)) {
    return {McpRequest{McpRequest::AddressBookList{new_id()}}, l->slk, true};
  }
  // std::get throws if the variant holds anything but Add, so a third address book command needs
  // its own branch above this line.
  const auto& add = std::get<address_book::Add>(a);
  McpRequest::AddressBookAdd r;
  r.request_id = new_id();
  r.name = add.name;
  r.address = add.address;
  r.network = add.network;
  r.memo = add.memo;
  return {McpRequest{std::move(r)}, add.slk, true};
}

Plan plan_of(const WcCommand& w) {
  if (const auto* c = std::get_if<wc::Connect>(&w)) return {McpRequest{McpRequest::WcConnect{new_id(), c->uri}}, {}, false};
  if (std::holds_alternative<wc::Sessions>(w)) return {McpRequest{McpRequest::WcSessions{new_id()}}, {}, false};
  return {McpRequest{McpRequest::WcDisconnect{new_id(), std::get<wc::Disconnect>(w).session}}, {}, false};
}

// ---- Answers -----------------------------------------------------------------

int conclude(const WalletCommand& w, const socket::Outcome& out, bool json) {
  // Pairs each command with the one answer type that counts as success. The pairs must stay in
  // step with the requests built in `plan_of`: a mismatch still compiles, but a good answer would
  // then be printed as an unexpected one.
  return std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, wallet::List>) {
          return finish<R::WalletList>(out, json, render::cli_wallet_list);
        } else if constexpr (std::is_same_v<T, wallet::Receive>) {
          return finish<R::WalletAddress>(out, json, render::cli_wallet_address);
        } else if constexpr (std::is_same_v<T, wallet::Send>) {
          return finish<R::TransactionResult>(out, json, render::cli_transaction);
        } else if constexpr (std::is_same_v<T, wallet::Details>) {
          return finish<R::WalletDetails>(out, json, render::cli_wallet_details);
        } else if constexpr (std::is_same_v<T, wallet::Balance>) {
          return finish<R::WalletBalance>(out, json, render::cli_wallet_balance);
        } else if constexpr (std::is_same_v<T, wallet::Transactions>) {
          return finish<R::WalletTransactions>(out, json, render::cli_transactions);
        } else if constexpr (std::is_same_v<T, wallet::TokenList>) {
          return finish<R::TokenList>(out, json, render::cli_token_list);
        } else if constexpr (std::is_same_v<T, wallet::TokenSend>) {
          return finish<R::TokenTransactionResult>(out, json, render::cli_token_transaction);
        } else {
          return finish<R::SwapResult>(out, json, render::cli_swap);
        }
      },
      w);
}

int conclude(const SlkCommand& s, const socket::Outcome& out, bool json) {
  if (std::holds_alternative<slk::Request>(s)) return finish<R::SlkCreated>(out, json, render::cli_slk_created);
  // A key that is not found still prints its JSON form with status 0.
  if (std::holds_alternative<slk::Info>(s)) return finish<R::SlkInfo>(out, json, render::cli_slk_info, true);
  return finish<R::SlkRevoked>(out, json, render::cli_slk_revoked);
}

int conclude(const AddressBookCommand& a, const socket::Outcome& out, bool json) {
  if (std::holds_alternative<address_book::List>(a)) {
    return finish<R::AddressBookEntries>(out, json, render::cli_contacts);
  }
  return finish<R::AddressBookEntry>(out, json, render::cli_contact_added);
}

int conclude(const WcCommand& w, const socket::Outcome& out, bool json) {
  if (std::holds_alternative<wc::Connect>(w)) {
    // The renderer is called with two different result types in this function; the lambda fixes
    // which one is meant and gives `finish` a single callable to deduce.
    return finish<R::WcConnectResult>(out, json, [](const R::WcConnectResult& r, render::Clean c) {
      return render::cli_ok_or_error(r, c);
    });
  }
  if (std::holds_alternative<wc::Sessions>(w)) return finish<R::WcSessionList>(out, json, render::cli_sessions);
  return finish<R::WcDisconnectResult>(out, json, [](const R::WcDisconnectResult& r, render::Clean c) {
    return render::cli_ok_or_error(r, c);
  });
}

// Plans, sends and concludes one command. `command` is held by value because it is visited twice,
// before the exchange to build the request and after it to choose how the answer is read.
asio::awaitable<int> run(Command command, std::string path, bool json) {
  Plan plan = std::visit(
      [](const auto& c) -> Plan {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Serve>) {
          return {};
        } else {
          return plan_of(c.op);
        }
      },
      command);
  // Ends before anything is sent. Wrapping the reason in an ordinary error response gives it the
  // same text form, JSON form and status 1 as an error from the other side.
  if (plan.refused) co_return print_error_response(R{R::Error{plan.request.request_id(), std::move(*plan.refused)}}, json);
  // `plan` is moved from here on; only `command` and `out` may be used below.
  const socket::Outcome out = co_await send(std::move(plan), std::move(path));
  co_return std::visit(
      [&](const auto& c) -> int {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Serve>) {
          return 1;
        } else {
          return conclude(c.op, out, json);
        }
      },
      command);
}

}  // namespace

void print_json(const R& response) {
  write_to(stdout, zazu_proto::mcp_response_to_json(response, zazu_proto::Layout::Indented) + "\n");
}

int print_conn_error(const socket::SocketError& error) {
  const render::Clean c = clean_for(true);
  write_to(stderr, std::string(texts::kUnreachable) + c(error.text()) + "\n");
  return 1;
}

// Returns 1 in both forms, but the stream differs: JSON goes to stdout, where a calling program
// reads its result, and text goes to stderr.
int print_error_response(const R& response, bool json) {
  if (json) {
    print_json(response);
    return 1;
  }
  const render::Clean c = clean_for(true);
  if (const auto* e = std::get_if<R::Error>(&response.v)) {
    write_to(stderr, std::string(texts::kErrorPrefix) + c(e->message) + "\n");
  } else if (const auto* v = std::get_if<R::SlkValidationError>(&response.v)) {
    write_to(stderr, std::string(texts::kSlkErrorPrefix) + c(v->error.message()) + "\n");
  } else {
    // Reached by a well-formed answer of the wrong kind, for example a balance in reply to a list
    // request. Its content is not shown in text form; the JSON form above prints it in full.
    write_to(stderr, std::string(texts::kUnexpectedResponse) + "\n");
  }
  return 1;
}

// Blocks the calling thread until the exchange is over and the output written. The result is the
// exit code; `run` takes its own copies of the command and the path.
int execute(zazu_base::Runtime& rt, const Command& command, const std::string& socket_path, bool json) {
  return rt.block_on(run(command, socket_path, json));
}

}  // namespace zazu_link::cli
