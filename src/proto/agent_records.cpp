#include "core/slk_time.hpp"
#include "proto/agent_write.hpp"

namespace zazu_proto {

const char* const kTokenConstraintInputSchemaName = "TokenConstraintInput";
const char* const kTokenConstraintInputSchema =
    R"({"description":"Token constraint input for MCP SLK requests.","properties":{)"
    R"("max_amount_per_tx":{"nullable":true,"type":"string"},)"
    R"("recipient_whitelist":{"default":[],"items":{"type":"string"},"type":"array"},)"
    R"("total_budget":{"nullable":true,"type":"string"}},"type":"object"})";

void emit(JsonOut& j, const TxFilter& f) {
  j.begin_object();
  if (f.direction) j.member("direction", *f.direction);
  if (f.min_amount) j.member("min_amount", *f.min_amount);
  if (f.max_amount) j.member("max_amount", *f.max_amount);
  if (f.counterparty) j.member("counterparty", *f.counterparty);
  if (f.token_mint) j.member("token_mint", *f.token_mint);
  if (f.after) {
    j.key("after");
    j.int64(*f.after);
  }
  if (f.before) {
    j.key("before");
    j.int64(*f.before);
  }
  if (f.limit) {
    j.key("limit");
    j.uint64(*f.limit);
  }
  if (f.offset) {
    j.key("offset");
    j.uint64(*f.offset);
  }
  j.end_object();
}

void emit(JsonOut& j, const TokenConstraintInput& c) {
  j.begin_object();
  if (c.max_amount_per_tx) j.member("max_amount_per_tx", *c.max_amount_per_tx);
  if (c.total_budget) j.member("total_budget", *c.total_budget);
  j.member_strings("recipient_whitelist", c.recipient_whitelist);
  j.end_object();
}

void emit(JsonOut& j, const TokenConstraintMap& m) {
  j.begin_object();
  for (const auto& [mint, c] : m) {
    j.key(mint);
    emit(j, c);
  }
  j.end_object();
}

void emit(JsonOut& j, const TxRecord& r) {
  j.begin_object();
  j.member("signature", r.signature);
  j.key("timestamp");
  j.int64(r.timestamp);
  j.member("direction", r.direction);
  j.member("amount", r.amount);
  j.member_opt("counterparty", r.counterparty);
  j.member_opt("token_mint", r.token_mint);
  j.member_opt("token_symbol", r.token_symbol);
  j.member_opt("memo", r.memo);
  j.member_bool("success", r.success);
  j.end_object();
}

void emit(JsonOut& j, const TokenInfo& r) {
  j.begin_object();
  j.member("mint", r.mint);
  j.member_opt("symbol", r.symbol);
  j.member_opt("name", r.name);
  j.member("balance", r.balance);
  j.key("decimals");
  j.uint64(r.decimals);
  j.end_object();
}

void emit(JsonOut& j, const WalletInfo& r) {
  j.begin_object();
  j.member("id", r.id);
  j.member("name", r.name);
  j.member("address", r.address);
  j.member("network", r.network);
  j.member("balance", r.balance);
  j.end_object();
}

void emit(JsonOut& j, const SlkWalletInfo& r) {
  j.begin_object();
  j.member("id", r.id);
  j.member("name", r.name);
  j.member("address", r.address);
  j.end_object();
}

void emit(JsonOut& j, const SlkInfoData& r) {
  j.begin_object();
  j.member("name", r.name);
  j.member("status", r.status);
  j.member_opt("remaining_budget", r.remaining_budget);
  j.member_opt("total_budget", r.total_budget);
  j.member("amount_used", r.amount_used);
  j.member("valid_until", r.valid_until);
  j.member("valid_from", r.valid_from);
  j.key("wallets");
  emit_list(j, r.wallets);
  j.member_bool("can_balance", r.can_balance);
  j.member_bool("can_receive", r.can_receive);
  j.member_bool("can_send", r.can_send);
  j.member_bool("can_sign", r.can_sign);
  j.member_bool("can_swap", r.can_swap);
  j.member_bool("can_send_tokens", r.can_send_tokens);
  j.member_strings("allowed_tokens", r.allowed_tokens);
  j.member_strings("denied_tokens", r.denied_tokens);
  j.key("token_constraints");
  emit(j, r.token_constraints);
  j.key("max_slippage_bps");
  if (r.max_slippage_bps) j.uint64(*r.max_slippage_bps); else j.null();
  j.member_opt("max_amount_per_tx", r.max_amount_per_tx);
  j.member_strings("whitelist", r.whitelist);
  j.end_object();
}

void emit(JsonOut& j, const WcSessionData& r) {
  j.begin_object();
  j.member("topic", r.topic);
  j.member("peer_name", r.peer_name);
  j.member("peer_url", r.peer_url);
  j.member("wallet_address", r.wallet_address);
  j.key("expiry");
  j.uint64(r.expiry);
  j.key("created_at");
  j.uint64(r.created_at);
  j.end_object();
}

void emit(JsonOut& j, const AddressBookContact& r) {
  j.begin_object();
  j.key("id");
  j.int64(r.id);
  j.member("name", r.name);
  j.member("address", r.address);
  j.member("network", r.network);
  j.member_opt("memo", r.memo);
  j.end_object();
}

namespace {
using namespace zazu_core::slk;
struct EmitRefusalFields {
  JsonOut& j;
  void operator()(const TokenNotFound&) const {}
  void operator()(const TokenRevoked& e) const { j.member("revoked_at", format_rfc3339_z(e.revoked_at)); }
  void operator()(const TokenExpired& e) const { j.member("expired_at", format_rfc3339_z(e.expired_at)); }
  void operator()(const TokenNotYetValid& e) const { j.member("valid_from", format_rfc3339_z(e.valid_from)); }
  void operator()(const WalletNotInScope& e) const {
    j.member("wallet_id", e.wallet_id);
    j.member_strings("allowed", e.allowed);
  }
  void operator()(const PermissionDenied& e) const {
    j.member("operation", e.operation);
    j.member("required", e.required);
  }
  void operator()(const AmountExceedsPerTx& e) const {
    j.member("requested", e.requested);
    j.member("max", e.max);
  }
  void operator()(const AmountExceedsBudget& e) const {
    j.member("requested", e.requested);
    j.member("remaining", e.remaining);
    j.member("total", e.total);
  }
  void operator()(const RecipientNotWhitelisted& e) const { j.member("recipient", e.recipient); }
  void operator()(const TokenMintNotAllowed& e) const { j.member("mint", e.mint); }
  void operator()(const TokenMintDenied& e) const { j.member("mint", e.mint); }
  void operator()(const TokenAmountExceedsPerTx& e) const {
    j.member("mint", e.mint);
    j.member("requested", e.requested);
    j.member("max", e.max);
  }
  void operator()(const TokenBudgetExceeded& e) const {
    j.member("mint", e.mint);
    j.member("requested", e.requested);
    j.member("remaining", e.remaining);
    j.member("total", e.total);
  }
  void operator()(const TokenRecipientNotWhitelisted& e) const {
    j.member("mint", e.mint);
    j.member("recipient", e.recipient);
  }
};
}  // namespace

void emit(JsonOut& j, const SlkValidationError& e) {
  j.begin_object();
  j.member("code", e.code());
  std::visit(EmitRefusalFields{j}, e.kind);
  j.end_object();
}

}  // namespace zazu_proto
