#include "proto/agent_response.hpp"

#include <array>


namespace zazu_proto {

namespace {

using R = McpResponse;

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

std::string_view McpResponse::tag() const { return zazu_json::tag_of(v); }

std::string_view McpResponse::name() const {
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::json_table().name; }, v);
}

McpResponse error_response(std::optional<std::string> request_id, std::string message) {
  return McpResponse{McpResponse::Error{std::move(request_id), std::move(message)}};
}

void write_mcp_response(const McpResponse& r, std::string& out, Layout layout) {
  if (layout == Layout::Compact) {
    zazu_json::write_to(out, r);
  } else {
    out += indent_json(zazu_json::write(r));
  }
}

std::string mcp_response_to_json(const McpResponse& r, Layout layout) {
  std::string out;
  write_mcp_response(r, out, layout);
  return out;
}

std::expected<McpResponse, zazu_json::Error> read_mcp_response(std::string_view text) {
  return zazu_json::read<McpResponse>(text);
}

std::expected<McpResponse, zazu_json::Error> read_mcp_response_value(const nlohmann::json& value) {
  return zazu_json::read_value<McpResponse>(value);
}

std::string debug_text(const McpResponse& r) { return std::visit(DebugOf{r.name()}, r.v); }

}  // namespace zazu_proto
