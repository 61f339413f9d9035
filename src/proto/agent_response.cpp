#include "proto/agent_response.hpp"

#include <array>

#include "proto/agent_write.hpp"

namespace zazu_proto {

namespace {

constexpr std::array<std::string_view, kMcpResponseVariants> kTags = {
    "auth_result",          "wallet_address",     "transaction_result", "wallet_list",
    "error",                "slk_created",        "slk_validation_error", "slk_info",
    "token_list",           "token_transaction_result", "wallet_details", "wallet_balance",
    "wallet_transactions",  "address_book_entries", "address_book_entry", "slk_revoked",
    "swap_result",          "wc_connect_result",  "wc_session_list",    "wc_disconnect_result"};

constexpr std::array<std::string_view, kMcpResponseVariants> kNames = {
    "AuthResult",         "WalletAddress",      "TransactionResult",  "WalletList",
    "Error",              "SlkCreated",         "SlkValidationError", "SlkInfo",
    "TokenList",          "TokenTransactionResult", "WalletDetails",  "WalletBalance",
    "WalletTransactions", "AddressBookEntries", "AddressBookEntry",   "SlkRevoked",
    "SwapResult",         "WcConnectResult",    "WcSessionList",      "WcDisconnectResult"};

using R = McpResponse;

struct EmitFields {
  JsonOut& j;
  void operator()(const R::AuthResult& r) const {
    j.member("id", r.id);
    j.member_bool("approved", r.approved);
  }
  void operator()(const R::WalletAddress& r) const {
    j.member("request_id", r.request_id);
    j.member("address", r.address);
    j.member("network", r.network);
  }
  void operator()(const R::TransactionResult& r) const {
    j.member("request_id", r.request_id);
    j.member_bool("success", r.success);
    j.member_opt("signature", r.signature);
    j.member_opt("error", r.error);
  }
  void operator()(const R::WalletList& r) const {
    j.member("request_id", r.request_id);
    j.key("wallets");
    emit_list(j, r.wallets);
  }
  void operator()(const R::Error& r) const {
    j.member_opt("request_id", r.request_id);
    j.member("message", r.message);
  }
  void operator()(const R::SlkCreated& r) const {
    j.member("request_id", r.request_id);
    j.member_opt("token", r.token);
    j.member_bool("approved", r.approved);
    j.member("message", r.message);
  }
  void operator()(const R::SlkValidationError& r) const {
    j.member_opt("request_id", r.request_id);
    j.key("error");
    emit(j, r.error);
  }
  void operator()(const R::SlkInfo& r) const {
    j.member("request_id", r.request_id);
    j.member_bool("found", r.found);
    j.key("info");
    if (r.info) emit(j, *r.info); else j.null();
  }
  void operator()(const R::TokenList& r) const {
    j.member("request_id", r.request_id);
    j.key("tokens");
    emit_list(j, r.tokens);
  }
  void operator()(const R::TokenTransactionResult& r) const {
    j.member("request_id", r.request_id);
    j.member_bool("success", r.success);
    j.member_opt("signature", r.signature);
    j.member_opt("error", r.error);
    j.member("mint", r.mint);
  }
  void operator()(const R::WalletDetails& r) const {
    j.member("request_id", r.request_id);
    j.member("name", r.name);
    j.member("short_id", r.short_id);
    j.member("address", r.address);
    j.member("network", r.network);
  }
  void operator()(const R::WalletBalance& r) const {
    j.member("request_id", r.request_id);
    j.member("sol_balance", r.sol_balance);
    j.key("tokens");
    emit_list(j, r.tokens);
  }
  void operator()(const R::WalletTransactions& r) const {
    j.member("request_id", r.request_id);
    j.key("transactions");
    emit_list(j, r.transactions);
    j.key("total_count");
    j.uint64(r.total_count);
  }
  void operator()(const R::AddressBookEntries& r) const {
    j.member("request_id", r.request_id);
    j.key("contacts");
    emit_list(j, r.contacts);
  }
  void operator()(const R::AddressBookEntry& r) const {
    j.member("request_id", r.request_id);
    j.key("id");
    j.int64(r.id);
    j.member("name", r.name);
    j.member("address", r.address);
    j.member("network", r.network);
    j.member_opt("memo", r.memo);
  }
  void operator()(const R::SlkRevoked& r) const {
    j.member("request_id", r.request_id);
    j.member_bool("revoked", r.revoked);
    j.member("message", r.message);
  }
  void operator()(const R::SwapResult& r) const {
    j.member("request_id", r.request_id);
    j.member_bool("success", r.success);
    j.member_opt("signature", r.signature);
    j.member_opt("error", r.error);
    j.member("input_mint", r.input_mint);
    j.member("output_mint", r.output_mint);
    j.member("input_amount", r.input_amount);
    j.member_opt("output_amount", r.output_amount);
    j.member_opt("price_impact", r.price_impact);
    j.member_opt("platform", r.platform);
    j.key("platform_fee_bps");
    j.uint64(r.platform_fee_bps);
  }
  void operator()(const R::WcConnectResult& r) const {
    j.member("request_id", r.request_id);
    j.member_bool("success", r.success);
    j.member("message", r.message);
  }
  void operator()(const R::WcSessionList& r) const {
    j.member("request_id", r.request_id);
    j.key("sessions");
    emit_list(j, r.sessions);
  }
  void operator()(const R::WcDisconnectResult& r) const {
    j.member("request_id", r.request_id);
    j.member_bool("success", r.success);
    j.member("message", r.message);
  }
};

// ---- debug text ----------------------------------------------------------

using zazu_core::slk::debug_quote;

std::string dbg(const std::string& s) { return debug_quote(s); }
std::string dbg(bool b) { return b ? "true" : "false"; }
std::string dbg(std::int64_t v) { return std::to_string(v); }
std::string dbg(std::uint64_t v) { return std::to_string(v); }
std::string dbg(std::uint32_t v) { return std::to_string(v); }
std::string dbg(std::uint16_t v) { return std::to_string(v); }
std::string dbg(std::uint8_t v) { return std::to_string(static_cast<unsigned>(v)); }
std::string dbg(const zazu_core::slk::SlkValidationError& e) { return zazu_core::slk::debug_text(e); }
std::string dbg(const TokenConstraintInput& c);
std::string dbg(const TxRecord& r);
std::string dbg(const TokenInfo& r);
std::string dbg(const WalletInfo& r);
std::string dbg(const SlkWalletInfo& r);
std::string dbg(const SlkInfoData& r);
std::string dbg(const WcSessionData& r);
std::string dbg(const AddressBookContact& r);

template <class T>
std::string dbg(const std::optional<T>& v) {
  return v ? "Some(" + dbg(*v) + ")" : "None";
}
template <class T>
std::string dbg(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += dbg(v[i]);
  }
  return out + "]";
}
std::string dbg(const TokenConstraintMap& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, c] : m) {
    if (!first) out += ", ";
    first = false;
    out += dbg(k) + ": " + dbg(c);
  }
  return out + "}";
}

struct Rec {
  std::string out;
  bool first = true;
  explicit Rec(std::string_view name) : out(name) { out += " {"; }
  template <class T>
  Rec& f(std::string_view key, const T& v) {
    out += first ? " " : ", ";
    first = false;
    out += key;
    out += ": ";
    out += dbg(v);
    return *this;
  }
  std::string done() { return out + " }"; }
};

std::string dbg(const TokenConstraintInput& c) {
  return Rec("TokenConstraintInput")
      .f("max_amount_per_tx", c.max_amount_per_tx)
      .f("total_budget", c.total_budget)
      .f("recipient_whitelist", c.recipient_whitelist)
      .done();
}
std::string dbg(const TxRecord& r) {
  return Rec("TxRecord")
      .f("signature", r.signature)
      .f("timestamp", r.timestamp)
      .f("direction", r.direction)
      .f("amount", r.amount)
      .f("counterparty", r.counterparty)
      .f("token_mint", r.token_mint)
      .f("token_symbol", r.token_symbol)
      .f("memo", r.memo)
      .f("success", r.success)
      .done();
}
std::string dbg(const TokenInfo& r) {
  return Rec("TokenInfo")
      .f("mint", r.mint)
      .f("symbol", r.symbol)
      .f("name", r.name)
      .f("balance", r.balance)
      .f("decimals", r.decimals)
      .done();
}
std::string dbg(const WalletInfo& r) {
  return Rec("WalletInfo")
      .f("id", r.id)
      .f("name", r.name)
      .f("address", r.address)
      .f("network", r.network)
      .f("balance", r.balance)
      .done();
}
std::string dbg(const SlkWalletInfo& r) {
  return Rec("SlkWalletInfo").f("id", r.id).f("name", r.name).f("address", r.address).done();
}
std::string dbg(const SlkInfoData& r) {
  return Rec("SlkInfoData")
      .f("name", r.name)
      .f("status", r.status)
      .f("remaining_budget", r.remaining_budget)
      .f("total_budget", r.total_budget)
      .f("amount_used", r.amount_used)
      .f("valid_until", r.valid_until)
      .f("valid_from", r.valid_from)
      .f("wallets", r.wallets)
      .f("can_balance", r.can_balance)
      .f("can_receive", r.can_receive)
      .f("can_send", r.can_send)
      .f("can_sign", r.can_sign)
      .f("can_swap", r.can_swap)
      .f("can_send_tokens", r.can_send_tokens)
      .f("allowed_tokens", r.allowed_tokens)
      .f("denied_tokens", r.denied_tokens)
      .f("token_constraints", r.token_constraints)
      .f("max_slippage_bps", r.max_slippage_bps)
      .f("max_amount_per_tx", r.max_amount_per_tx)
      .f("whitelist", r.whitelist)
      .done();
}
std::string dbg(const WcSessionData& r) {
  return Rec("WcSessionData")
      .f("topic", r.topic)
      .f("peer_name", r.peer_name)
      .f("peer_url", r.peer_url)
      .f("wallet_address", r.wallet_address)
      .f("expiry", r.expiry)
      .f("created_at", r.created_at)
      .done();
}
std::string dbg(const AddressBookContact& r) {
  return Rec("AddressBookContact")
      .f("id", r.id)
      .f("name", r.name)
      .f("address", r.address)
      .f("network", r.network)
      .f("memo", r.memo)
      .done();
}

struct DebugOf {
  std::string_view n;
  std::string operator()(const R::AuthResult& r) const { return Rec(n).f("id", r.id).f("approved", r.approved).done(); }
  std::string operator()(const R::WalletAddress& r) const {
    return Rec(n).f("request_id", r.request_id).f("address", r.address).f("network", r.network).done();
  }
  std::string operator()(const R::TransactionResult& r) const {
    return Rec(n)
        .f("request_id", r.request_id)
        .f("success", r.success)
        .f("signature", r.signature)
        .f("error", r.error)
        .done();
  }
  std::string operator()(const R::WalletList& r) const {
    return Rec(n).f("request_id", r.request_id).f("wallets", r.wallets).done();
  }
  std::string operator()(const R::Error& r) const {
    return Rec(n).f("request_id", r.request_id).f("message", r.message).done();
  }
  std::string operator()(const R::SlkCreated& r) const {
    return Rec(n)
        .f("request_id", r.request_id)
        .f("token", r.token)
        .f("approved", r.approved)
        .f("message", r.message)
        .done();
  }
  std::string operator()(const R::SlkValidationError& r) const {
    return Rec(n).f("request_id", r.request_id).f("error", r.error).done();
  }
  std::string operator()(const R::SlkInfo& r) const {
    return Rec(n).f("request_id", r.request_id).f("found", r.found).f("info", r.info).done();
  }
  std::string operator()(const R::TokenList& r) const {
    return Rec(n).f("request_id", r.request_id).f("tokens", r.tokens).done();
  }
  std::string operator()(const R::TokenTransactionResult& r) const {
    return Rec(n)
        .f("request_id", r.request_id)
        .f("success", r.success)
        .f("signature", r.signature)
        .f("error", r.error)
        .f("mint", r.mint)
        .done();
  }
  std::string operator()(const R::WalletDetails& r) const {
    return Rec(n)
        .f("request_id", r.request_id)
        .f("name", r.name)
        .f("short_id", r.short_id)
        .f("address", r.address)
        .f("network", r.network)
        .done();
  }
  std::string operator()(const R::WalletBalance& r) const {
    return Rec(n).f("request_id", r.request_id).f("sol_balance", r.sol_balance).f("tokens", r.tokens).done();
  }
  std::string operator()(const R::WalletTransactions& r) const {
    return Rec(n)
        .f("request_id", r.request_id)
        .f("transactions", r.transactions)
        .f("total_count", r.total_count)
        .done();
  }
  std::string operator()(const R::AddressBookEntries& r) const {
    return Rec(n).f("request_id", r.request_id).f("contacts", r.contacts).done();
  }
  std::string operator()(const R::AddressBookEntry& r) const {
    return Rec(n)
        .f("request_id", r.request_id)
        .f("id", r.id)
        .f("name", r.name)
        .f("address", r.address)
        .f("network", r.network)
        .f("memo", r.memo)
        .done();
  }
  std::string operator()(const R::SlkRevoked& r) const {
    return Rec(n).f("request_id", r.request_id).f("revoked", r.revoked).f("message", r.message).done();
  }
  std::string operator()(const R::SwapResult& r) const {
    return Rec(n)
        .f("request_id", r.request_id)
        .f("success", r.success)
        .f("signature", r.signature)
        .f("error", r.error)
        .f("input_mint", r.input_mint)
        .f("output_mint", r.output_mint)
        .f("input_amount", r.input_amount)
        .f("output_amount", r.output_amount)
        .f("price_impact", r.price_impact)
        .f("platform", r.platform)
        .f("platform_fee_bps", r.platform_fee_bps)
        .done();
  }
  std::string operator()(const R::WcConnectResult& r) const {
    return Rec(n).f("request_id", r.request_id).f("success", r.success).f("message", r.message).done();
  }
  std::string operator()(const R::WcSessionList& r) const {
    return Rec(n).f("request_id", r.request_id).f("sessions", r.sessions).done();
  }
  std::string operator()(const R::WcDisconnectResult& r) const {
    return Rec(n).f("request_id", r.request_id).f("success", r.success).f("message", r.message).done();
  }
};

}  // namespace

std::string_view mcp_response_tag(std::size_t index) { return kTags[index]; }
std::string_view mcp_response_name(std::size_t index) { return kNames[index]; }

std::string_view McpResponse::tag() const { return kTags[v.index()]; }
std::string_view McpResponse::name() const { return kNames[v.index()]; }

McpResponse error_response(std::optional<std::string> request_id, std::string message) {
  return McpResponse{McpResponse::Error{std::move(request_id), std::move(message)}};
}

void emit(JsonOut& j, const McpResponse& r) {
  j.begin_object();
  j.member("type", r.tag());
  std::visit(EmitFields{j}, r.v);
  j.end_object();
}

void write_response(const McpResponse& r, std::string& out, Layout layout) {
  JsonOut j(out, layout);
  emit(j, r);
}

std::string response_to_json(const McpResponse& r, Layout layout) {
  std::string out;
  write_response(r, out, layout);
  return out;
}

std::string debug_text(const McpResponse& r) { return std::visit(DebugOf{r.name()}, r.v); }

}  // namespace zazu_proto
