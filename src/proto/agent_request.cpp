#include "proto/agent_request.hpp"

#include <array>

#include "proto/agent_write.hpp"

namespace zazu_proto {

namespace {

constexpr std::array<std::string_view, kMcpRequestVariants> kTags = {
    "wallet_receive",    "wallet_send",    "wallet_list",         "request_slk",       "get_slk_info",
    "wallet_token_list", "wallet_token_send", "wallet_details",   "wallet_balance",    "wallet_transactions",
    "address_book_list", "address_book_add", "slk_revoke",        "wallet_swap",       "wc_connect",
    "wc_sessions",       "wc_disconnect"};

void opt_u16(JsonOut& j, std::string_view k, const std::optional<std::uint16_t>& v) {
  j.key(k);
  if (v) j.uint64(*v); else j.null();
}

struct EmitFields {
  JsonOut& j;
  void operator()(const McpRequest::WalletReceive& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
  }
  void operator()(const McpRequest::WalletSend& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
    j.member("recipient", r.recipient);
    j.member("amount", r.amount);
  }
  void operator()(const McpRequest::WalletList& r) const { j.member("request_id", r.request_id); }
  void operator()(const McpRequest::RequestSlk& r) const {
    j.member("request_id", r.request_id);
    j.member("name", r.name);
    j.member_strings("wallet_names", r.wallet_names);
    j.member_bool("can_balance", r.can_balance);
    j.member_bool("can_receive", r.can_receive);
    j.member_bool("can_send", r.can_send);
    j.member_bool("can_sign", r.can_sign);
    j.member_opt("max_amount_per_tx", r.max_amount_per_tx);
    j.member_opt("total_amount", r.total_amount);
    j.member_strings("whitelist", r.whitelist);
    j.key("duration_secs");
    j.uint64(r.duration_secs);
    j.member_bool("can_send_tokens", r.can_send_tokens);
    j.member_strings("allowed_tokens", r.allowed_tokens);
    j.member_strings("denied_tokens", r.denied_tokens);
    j.key("token_constraints");
    emit(j, r.token_constraints);
    j.member_bool("can_swap", r.can_swap);
    opt_u16(j, "max_slippage_bps", r.max_slippage_bps);
  }
  void operator()(const McpRequest::GetSlkInfo& r) const {
    j.member("request_id", r.request_id);
    j.member("token", r.token);
  }
  void operator()(const McpRequest::WalletTokenList& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
  }
  void operator()(const McpRequest::WalletTokenSend& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
    j.member("mint", r.mint);
    j.member("recipient", r.recipient);
    j.member("amount", r.amount);
  }
  void operator()(const McpRequest::WalletDetails& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
  }
  void operator()(const McpRequest::WalletBalance& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
  }
  void operator()(const McpRequest::WalletTransactions& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
    j.key("filter");
    if (r.filter) emit(j, *r.filter); else j.null();
  }
  void operator()(const McpRequest::AddressBookList& r) const { j.member("request_id", r.request_id); }
  void operator()(const McpRequest::AddressBookAdd& r) const {
    j.member("request_id", r.request_id);
    j.member("name", r.name);
    j.member("address", r.address);
    j.member("network", r.network);
    if (r.memo) j.member("memo", *r.memo);
  }
  void operator()(const McpRequest::SlkRevoke& r) const {
    j.member("request_id", r.request_id);
    j.member("token", r.token);
  }
  void operator()(const McpRequest::WalletSwap& r) const {
    j.member("request_id", r.request_id);
    j.member("wallet_name", r.wallet_name);
    j.member("input_mint", r.input_mint);
    j.member("output_mint", r.output_mint);
    j.member("amount", r.amount);
    opt_u16(j, "slippage_bps", r.slippage_bps);
    j.member_opt("platform", r.platform);
  }
  void operator()(const McpRequest::WcConnect& r) const {
    j.member("request_id", r.request_id);
    j.member("uri", r.uri);
  }
  void operator()(const McpRequest::WcSessions& r) const { j.member("request_id", r.request_id); }
  void operator()(const McpRequest::WcDisconnect& r) const {
    j.member("request_id", r.request_id);
    j.member("session", r.session);
  }
};

}  // namespace

std::string_view mcp_request_tag(std::size_t index) { return kTags[index]; }

std::optional<std::string> McpRequest::request_id() const {
  return std::visit([](const auto& r) -> std::optional<std::string> { return r.request_id; }, v);
}

std::string_view McpRequest::tag() const { return kTags[v.index()]; }

std::string default_network() { return "solana"; }

void emit(JsonOut& j, const McpRequest& r) {
  j.begin_object();
  j.member("type", r.tag());
  std::visit(EmitFields{j}, r.v);
  j.end_object();
}

void write_request(const McpRequest& r, std::string& out) {
  JsonOut j(out, Layout::Compact);
  emit(j, r);
}

std::string request_to_json(const McpRequest& r) {
  std::string out;
  write_request(r, out);
  return out;
}

void write_tx_filter(const TxFilter& f, std::string& out) {
  JsonOut j(out, Layout::Compact);
  emit(j, f);
}

void write_token_constraint_input(const TokenConstraintInput& c, std::string& out) {
  JsonOut j(out, Layout::Compact);
  emit(j, c);
}

}  // namespace zazu_proto
