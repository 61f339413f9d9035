// The 17 tool bodies: request, exchange, and the text of every outcome.
#include <boost/asio/use_awaitable.hpp>

#include "base/random.hpp"
#include "client/socket_paths.hpp"
#include "link/socket.hpp"
#include "link/swap_tokens.hpp"
#include "link/texts.hpp"
#include "link/tools.hpp"
#include "link/render.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_link::tools {

namespace {

namespace tel = zazu_telemetry;
using zazu_proto::McpRequest;
using R = zazu_proto::McpResponse;

// How one tool words the events of the failure cases, and the one field
// that its ERROR events carry.
struct Convention {
  // Whether the tool sends its caller's key with the request. It is false for the tools that use
  // exchange_bare, and conclude then treats a key validation error as an unexpected answer.
  bool passes_key = true;
  // A view, like the prefixes below, so it must refer to text that outlives the convention; the
  // tools here give it string literals.
  std::string_view unexpected_log;
  // This prefix and the next two go to the log alone. The agent gets the shared prefixes from
  // texts.hpp, so rewording one here changes no tool text.
  std::string_view tui_error = "TUI error: ";
  std::string_view slk_error = "SLK validation error: ";
  std::string_view comm_error = "Failed to communicate with TUI: ";
  std::string_view field_name;  // empty: no field
  // Owned, unlike the views above, because it holds a value from the call's input and not a
  // literal.
  std::string field_value;
};

// Every failure branch of conclude logs through here, so the events of one tool carry the same
// field or none at all.
void log_error(const Convention& c, const std::string& message) {
  if (c.field_name.empty()) {
    tel::error(texts::kToolsTarget, message);
  } else {
    tel::error(texts::kToolsTarget, message, {{c.field_name, c.field_value}});
  }
}

// Whether an expected answer tells that what was asked for did not happen:
// a transfer or swap that failed (not one whose outcome is unknown), a key
// not granted, a revocation or a dapp exchange that failed. Reads are never
// refusals.
template <class Answer>
bool refused(const Answer& a) {
  // The branch is chosen at compile time by which members the answer type has, and the first match
  // wins. A type with both `success` and `approved` would be judged by `success`.
  if constexpr (requires { a.success; }) {
    bool unknown = false;
    // An absent flag counts as a known outcome. With success false, a flag of true gives false
    // here, while a flag of false or none gives true, so the agent is not told that a transfer
    // failed when it may have gone through.
    if constexpr (requires { a.outcome_unknown; }) unknown = a.outcome_unknown.value_or(false);
    return !a.success && !unknown;
  } else if constexpr (requires { a.approved; }) {
    // Approval without a token still counts as a refusal, since the agent then has no key to use.
    return !a.approved || !a.token;
  } else if constexpr (requires { a.revoked; }) {
    return !a.revoked;
  } else {
    // Answers with none of the three members land here. Renaming such a member would still compile
    // and end in this branch, so the conditions above must be changed along with it.
    return false;
  }
}

// The tool text of an exchange's outcome: the expected answer rendered, or
// the shared texts of every other outcome (each a refusal or a failure).
template <class Expected, class Render>
ToolText conclude(const Convention& c, const socket::Outcome& out, Render&& render) {
  // Tested first because `out` holds no answer to look into when the exchange failed. The second
  // value of ToolText is true for each failure here; for an expected answer it comes from refused.
  if (!out) {
    log_error(c, std::string(c.comm_error) + out.error().text());
    return {std::string(texts::kUnreachable) + out.error().text(), true};
  }
  // The expected answer is rendered even when it tells of a refusal: the text explains what
  // happened and the flag marks it. Nothing is logged as an error in that case.
  if (const auto* e = std::get_if<Expected>(&out->v)) return {render(*e), refused(*e)};
  if (const auto* e = std::get_if<R::Error>(&out->v)) {
    log_error(c, std::string(c.tui_error) + e->message);
    return {std::string(texts::kErrorPrefix) + e->message, true};
  }
  // When no key was sent, this answer is skipped and falls through to the unexpected response
  // below.
  if (c.passes_key) {
    if (const auto* v = std::get_if<R::SlkValidationError>(&out->v)) {
      const std::string msg = v->error.message();
      log_error(c, std::string(c.slk_error) + msg);
      return {std::string(texts::kSlkErrorPrefix) + msg, true};
    }
  }
  // Reached by an answer of another kind than the tool expects. The log names the tool through its
  // own text, while the agent gets the shared one.
  log_error(c, std::string(c.unexpected_log));
  return {std::string(texts::kUnexpectedResponse), true};
}

// (g++ 12 may destroy a temporary of a co_await expression twice: every
// argument below is a named object.)
asio::awaitable<socket::Outcome> exchange(McpRequest request, std::optional<std::string> slk) {
  // Worked out anew for each exchange, and moved into the call as a named object for the reason
  // given above.
  std::string path = zazu_client::connection::agent_socket_path();
  co_return co_await socket::send_request_with_slk(std::move(path), std::move(request), std::move(slk));
}

// For requests that go without a key. A tool that uses it must also set passes_key to false in its
// convention, because the two are not tied together by the code.
asio::awaitable<socket::Outcome> exchange_bare(McpRequest request) {
  std::string path = zazu_client::connection::agent_socket_path();
  co_return co_await socket::send_request(std::move(path), std::move(request));
}

// Each tool call takes a fresh random id for its request, so two calls with the same arguments
// still differ.
std::string new_id() { return zazu_base::uuid_v4(); }

// `unexpected` is kept as a view and must be a literal or live as long as the result; `wallet` is
// copied. The three log prefixes keep their defaults, and so does passes_key.
Convention wallet_convention(std::string_view unexpected, const std::string& wallet) {
  Convention c;
  c.unexpected_log = unexpected;
  c.field_name = "wallet";
  c.field_value = wallet;
  return c;
}

}  // namespace

// ---- Wallet queries --------------------------------------------------------

asio::awaitable<ToolText> wallet_list(WalletListInput in) {
  // The pattern of the tools below: build the request, log it, await the answer, then let conclude
  // choose the text. The input is taken by value, so it lives in the coroutine's frame and stays
  // valid across the wait.
  McpRequest req{McpRequest::WalletList{new_id()}};
  tel::info(texts::kToolsTarget, "wallet_list request");
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  Convention c;
  c.unexpected_log = "Unexpected response type from TUI for wallet_list request";
  co_return conclude<R::WalletList>(c, out, [](const auto& r) { return render::tool_wallet_list(r); });
}

asio::awaitable<ToolText> wallet_receive(WalletReceiveInput in) {
  // The wallet is copied and not moved into the request, because the log line and the convention
  // below still read it.
  McpRequest req{McpRequest::WalletReceive{new_id(), in.wallet}};
  tel::info(texts::kToolsTarget, "wallet_receive request", {{"wallet", in.wallet}});
  // Only the key is moved out of the input; the other members keep their values for use after the
  // wait.
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  const auto c = wallet_convention("Unexpected response from TUI for wallet_receive", in.wallet);
  co_return conclude<R::WalletAddress>(c, out, [](const auto& r) { return render::tool_wallet_address(r); });
}

asio::awaitable<ToolText> wallet_details(WalletDetailsInput in) {
  McpRequest req{McpRequest::WalletDetails{new_id(), in.wallet}};
  tel::info(texts::kToolsTarget, "wallet_details request", {{"wallet", in.wallet}});
  // Here and in the other tools that take a key, the event above leaves the key out, so it does
  // not reach the log through this call.
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  const auto c = wallet_convention("Unexpected response type from TUI for wallet_details request", in.wallet);
  co_return conclude<R::WalletDetails>(c, out, [](const auto& r) { return render::tool_wallet_details(r); });
}

asio::awaitable<ToolText> wallet_balance(WalletBalanceInput in) {
  McpRequest req{McpRequest::WalletBalance{new_id(), in.wallet}};
  tel::info(texts::kToolsTarget, "wallet_balance request", {{"wallet", in.wallet}});
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  const auto c = wallet_convention("Unexpected response type from TUI for wallet_balance request", in.wallet);
  co_return conclude<R::WalletBalance>(c, out, [](const auto& r) { return render::tool_wallet_balance(r); });
}

asio::awaitable<ToolText> wallet_token_list(WalletTokenListInput in) {
  McpRequest req{McpRequest::WalletTokenList{new_id(), in.wallet}};
  tel::info(texts::kToolsTarget, "wallet_token_list request", {{"wallet", in.wallet}});
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  const auto c = wallet_convention("Unexpected response type from TUI for wallet_token_list request", in.wallet);
  co_return conclude<R::TokenList>(c, out, [](const auto& r) { return render::tool_token_list(r); });
}

asio::awaitable<ToolText> wallet_transactions(WalletTransactionsInput in) {
  // Stays empty when the agent gave no filter, and the request then carries none, as opposed to a
  // filter with empty members.
  std::optional<zazu_proto::TxFilter> filter;
  if (in.filter) {
    const TxFilterInput& f = *in.filter;
    // The values are matched by position, so their order must follow that of TxFilter; a member
    // added in its middle would shift the ones after it.
    filter = zazu_proto::TxFilter{f.direction, f.min_amount, f.max_amount, f.counterparty, f.token_mint,
                                  f.after,     f.before,     f.limit,      f.offset};
  }
  McpRequest req{McpRequest::WalletTransactions{new_id(), in.wallet, std::move(filter)}};
  tel::info(texts::kToolsTarget, "wallet_transactions request", {{"wallet", in.wallet}});
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  const auto c = wallet_convention("Unexpected response type from TUI for wallet_transactions request", in.wallet);
  co_return conclude<R::WalletTransactions>(c, out, [](const auto& r) { return render::tool_transactions(r); });
}

// ---- Transfers and swaps ---------------------------------------------------

asio::awaitable<ToolText> wallet_send(WalletSendInput in) {
  // The amount is passed on as the agent wrote it; nothing is checked or converted at this point.
  McpRequest req{McpRequest::WalletSend{new_id(), in.wallet, in.recipient, in.amount}};
  tel::info(texts::kToolsTarget, "wallet_send request",
            {{"wallet", in.wallet}, {"recipient", in.recipient}, {"amount", in.amount}});
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  const auto c = wallet_convention("Unexpected response type from TUI for wallet_send request", in.wallet);
  co_return conclude<R::TransactionResult>(c, out, [](const auto& r) { return render::tool_transaction(r); });
}

asio::awaitable<ToolText> wallet_token_send(WalletTokenSendInput in) {
  // Positional as well: the mint comes before the recipient, and exchanging them would ask for a
  // different transfer.
  McpRequest req{McpRequest::WalletTokenSend{new_id(), in.wallet, in.mint, in.recipient, in.amount}};
  tel::info(texts::kToolsTarget, "wallet_token_send request",
            {{"wallet", in.wallet}, {"mint", in.mint}, {"recipient", in.recipient}, {"amount", in.amount}});
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  const auto c = wallet_convention("Unexpected response type from TUI for wallet_token_send request", in.wallet);
  co_return conclude<R::TokenTransactionResult>(c, out,
                                                [](const auto& r) { return render::tool_token_transaction(r); });
}

asio::awaitable<ToolText> wallet_swap(WalletSwapInput in) {
  // Logged before the lookup, so the event shows the tokens as the agent named them, even when
  // they resolve to nothing.
  tel::info(texts::kToolsTarget, "wallet_swap request",
            {{"wallet", in.wallet}, {"input_mint", in.input_mint}, {"output_mint", in.output_mint},
             {"amount", in.amount}});
  // Made before the lookup, unlike in the other tools, since a failed lookup is logged with the
  // same wallet field. It is not const because the swap's own prefixes are set later.
  auto c = wallet_convention("Unexpected response type from TUI for wallet_swap", in.wallet);
  // Tokens named by symbol are sent as their mints; one that names none is
  // refused here, before anything is asked.
  auto mints = co_await swap_tokens::resolve_aside(in.input_mint, in.output_mint);
  // The failure text is used twice, for the log and for the agent. No request has been built or
  // sent by now, so the key is still unused.
  if (!mints) {
    log_error(c, "Swap tokens not resolved: " + mints.error());
    co_return ToolText{std::string(texts::kErrorPrefix) + mints.error(), true};
  }
  // The resolved mints are moved in and replace the agent's spelling; slippage and platform are
  // handed on unchanged.
  McpRequest req{McpRequest::WalletSwap{new_id(), in.wallet, std::move(mints->input), std::move(mints->output),
                                        in.amount, in.slippage_bps, in.platform}};
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  // Just conclude reads these three, so it is enough to set them before that call.
  c.tui_error = "TUI error for swap: ";
  c.slk_error = "SLK validation error for swap: ";
  c.comm_error = "Failed to communicate with TUI for swap: ";
  co_return conclude<R::SwapResult>(c, out, [](const auto& r) { return render::tool_swap(r); });
}

// ---- Short-lived keys ------------------------------------------------------

asio::awaitable<ToolText> request_slk(RequestSlkInput in) {
  // Filled by member name. The lists and constraints are moved because nothing reads them again,
  // while the name is copied for the event and the convention.
  McpRequest::RequestSlk r;
  r.request_id = new_id();
  r.name = in.name;
  r.wallet_names = std::move(in.wallet_names);
  r.permissions = std::move(in.permissions);
  r.constraints = std::move(in.constraints);
  r.duration_secs = in.duration_secs;
  tel::info(texts::kToolsTarget, "request_slk request", {{"slk_name", in.name}});
  McpRequest req{std::move(r)};
  auto out = co_await exchange_bare(std::move(req));
  Convention c;
  // A request for a key carries none itself, so a key error is no expected answer to it.
  c.passes_key = false;
  c.unexpected_log = "Unexpected response type from TUI for request_slk";
  c.field_name = "slk_name";
  c.field_value = in.name;
  // The flag is raised when the user does not approve, or when the answer brings no token.
  co_return conclude<R::SlkCreated>(c, out, [](const auto& r) { return render::tool_slk_created(r); });
}

asio::awaitable<ToolText> get_slk_info(GetSlkInfoInput in) {
  McpRequest req{McpRequest::GetSlkInfo{new_id(), std::move(in.token)}};
  // The token was moved into the request above, so it must not be read from `in` any more, and the
  // event does not mention it.
  tel::info(texts::kToolsTarget, "get_slk_info request");
  auto out = co_await exchange_bare(std::move(req));
  Convention c;
  c.passes_key = false;
  c.unexpected_log = "Unexpected response type from TUI for get_slk_info";
  co_return conclude<R::SlkInfo>(c, out, [](const auto& r) { return render::tool_slk_info(r); });
}

asio::awaitable<ToolText> slk_revoke(SlkRevokeInput in) {
  // The token to revoke is the request's subject and not a key that authorises the call, hence the
  // bare exchange.
  McpRequest req{McpRequest::SlkRevoke{new_id(), std::move(in.token)}};
  tel::info(texts::kToolsTarget, "slk_revoke request");
  auto out = co_await exchange_bare(std::move(req));
  Convention c;
  c.passes_key = false;
  c.unexpected_log = "Unexpected response type from TUI for slk_revoke request";
  // An answer that says the key was not revoked is rendered like a success but carries the refusal
  // flag.
  co_return conclude<R::SlkRevoked>(c, out, [](const auto& r) { return render::tool_slk_revoked(r); });
}

// ---- Contacts and dapp sessions --------------------------------------------

asio::awaitable<ToolText> address_book_list(AddressBookListInput in) {
  // The request holds no more than its id; what narrows the answer, if anything, is the key sent
  // next to it.
  McpRequest req{McpRequest::AddressBookList{new_id()}};
  tel::info(texts::kToolsTarget, "address_book_list request");
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  Convention c;
  c.unexpected_log = "Unexpected response type from TUI for address_book_list request";
  co_return conclude<R::AddressBookEntries>(c, out, [](const auto& r) { return render::tool_contacts(r); });
}

asio::awaitable<ToolText> address_book_add(AddressBookAddInput in) {
  McpRequest::AddressBookAdd r;
  r.request_id = new_id();
  r.name = in.name;
  r.address = in.address;
  // Just a missing network takes the protocol's default. An empty string counts as given and is
  // passed on.
  r.network = in.network ? *in.network : zazu_proto::default_network();
  r.memo = in.memo;
  tel::info(texts::kToolsTarget, "address_book_add request", {{"contact_name", in.name}, {"address", in.address}});
  McpRequest req{std::move(r)};
  auto out = co_await exchange(std::move(req), std::move(in.slk));
  Convention c;
  c.unexpected_log = "Unexpected response type from TUI for address_book_add request";
  c.field_name = "contact_name";
  // The contact's name, and not a wallet, identifies the call in the error events.
  c.field_value = in.name;
  co_return conclude<R::AddressBookEntry>(c, out, [](const auto& r) { return render::tool_contact_added(r); });
}

asio::awaitable<ToolText> wallet_connect(WcConnectInput in) {
  McpRequest req{McpRequest::WcConnect{new_id(), std::move(in.uri)}};
  // The pairing URI is left out of the event; it was moved into the request above and cannot be
  // read here any more.
  tel::info(texts::kToolsTarget, "wallet_connect request");
  auto out = co_await exchange_bare(std::move(req));
  Convention c;
  c.passes_key = false;
  c.unexpected_log = "Unexpected response type from TUI for wallet_connect request";
  // Pairing and disconnecting share this renderer, as both answers come down to success or an
  // error.
  co_return conclude<R::WcConnectResult>(c, out, [](const auto& r) { return render::tool_ok_or_error(r); });
}

// The parameter has no name because the tool takes no arguments; it is there so that the signature
// fits the registry's body type.
asio::awaitable<ToolText> wallet_sessions(WcSessionsInput) {
  McpRequest req{McpRequest::WcSessions{new_id()}};
  tel::info(texts::kToolsTarget, "wallet_sessions request");
  auto out = co_await exchange_bare(std::move(req));
  Convention c;
  c.passes_key = false;
  c.unexpected_log = "Unexpected response type from TUI for wallet_sessions request";
  co_return conclude<R::WcSessionList>(c, out, [](const auto& r) { return render::tool_sessions(r); });
}

asio::awaitable<ToolText> wallet_disconnect(WcDisconnectInput in) {
  // Copied, since the event below still needs the session as the agent named it.
  McpRequest req{McpRequest::WcDisconnect{new_id(), in.session}};
  tel::info(texts::kToolsTarget, "wallet_disconnect request", {{"session", in.session}});
  auto out = co_await exchange_bare(std::move(req));
  Convention c;
  c.passes_key = false;
  c.unexpected_log = "Unexpected response type from TUI for wallet_disconnect request";
  co_return conclude<R::WcDisconnectResult>(c, out, [](const auto& r) { return render::tool_ok_or_error(r); });
}

}  // namespace zazu_link::tools
