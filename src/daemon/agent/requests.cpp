#include "daemon/agent/requests.hpp"

#include <type_traits>
#include <variant>

#include "base/utf8.hpp"
#include "daemon/agent/all.hpp"
#include "wallet/amounts.hpp"
#include "wallet/swap/clients.hpp"

namespace vevad::agent {

namespace req = zazu_proto::mcp_request;

namespace {

// A field the agent wrote and a name it wrote (wallets, keys, contacts), as
// a human reads them: controls replaced, cut with a visible mark.
std::string shown(const std::string& agent_text) { return zazu_base::outside_text(agent_text, zazu_base::kMaxFieldChars); }
std::string agent_name(const std::string& agent_text) { return zazu_base::outside_text(agent_text, zazu_base::kMaxNameChars); }
// An amount in plain decimal ("1000", never "1e3").
std::string agent_amount(const std::string& agent_text) {
  if (auto plain = zazu_wallet::rpc::plain_amount_text(agent_text)) return *plain;
  return shown(agent_text);
}

// At most this many entries of a list the agent wrote are named; the rest are counted.
constexpr std::size_t kListedEntries = 10;

std::string listed(const std::vector<std::string>& v, std::string (*show)(const std::string&)) {
  std::string out;
  for (std::size_t i = 0; i < v.size() && i < kListedEntries; ++i) out += (i ? ", " : "") + show(v[i]);
  if (v.size() > kListedEntries) out += " and " + std::to_string(v.size() - kListedEntries) + " more";
  return out;
}
std::string quoted_name(const std::string& s) { return "'" + agent_name(s) + "'"; }

// "1 day 2 h 5 min" style, with the exact seconds after it.
std::string duration_text(std::uint64_t secs) {
  const std::uint64_t d = secs / 86400, h = secs % 86400 / 3600, m = secs % 3600 / 60, s = secs % 60;
  std::string out;
  auto part = [&](std::uint64_t n, const std::string& unit) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(n) + unit;
  };
  part(d, d == 1 ? " day" : " days");
  part(h, " h");
  part(m, " min");
  part(s, " s");
  if (out.empty()) return "0 s";
  if (secs >= 60) out += " (" + std::to_string(secs) + " s)";
  return out;
}

// Everything a key request would grant, as the human approves it: scope,
// permissions, limits and budgets, duration, then the lists that narrow it.
std::string describe_key_request(const req::RequestSlk& r) {
  std::string d = "Request SLK '" + agent_name(r.name) + "' — wallets: ";
  d += r.wallet_names.empty() ? "none named" : listed(r.wallet_names, quoted_name);
  std::vector<std::string> perms;
  if (r.can_balance) perms.emplace_back("balance");
  if (r.can_receive) perms.emplace_back("receive");
  if (r.can_send) perms.emplace_back("send SOL");
  if (r.can_sign) perms.emplace_back("sign");
  if (r.can_send_tokens) perms.emplace_back("send tokens");
  if (r.can_swap) perms.emplace_back("swap");
  d += "; permissions: ";
  if (perms.empty()) d += "none";
  for (std::size_t i = 0; i < perms.size(); ++i) d += (i ? ", " : "") + perms[i];
  d += "; SOL limits: ";
  d += r.max_amount_per_tx ? "at most " + agent_amount(*r.max_amount_per_tx) + " SOL per transaction"
                           : "no per-transaction limit";
  d += r.total_amount ? ", " + agent_amount(*r.total_amount) + " SOL in all (fees and rent count against it)"
                      : ", no total budget";
  d += "; duration: " + duration_text(r.duration_secs);
  d += "; recipients: " + (r.whitelist.empty() ? std::string("any") : "only " + listed(r.whitelist, shown));
  if (r.can_send_tokens || r.can_swap || !r.allowed_tokens.empty() || !r.denied_tokens.empty()) {
    d += "; tokens: ";
    if (!r.allowed_tokens.empty()) d += "only " + listed(r.allowed_tokens, shown);
    else d += "any";
    if (!r.denied_tokens.empty()) d += ", never " + listed(r.denied_tokens, shown);
  }
  std::size_t n = 0;
  for (const auto& [mint, c] : r.token_constraints) {
    if (n++ == kListedEntries) {
      d += "; limits for " + std::to_string(r.token_constraints.size() - kListedEntries) + " more tokens";
      break;
    }
    d += "; token " + shown(mint) + ": ";
    d += c.max_amount_per_tx ? "at most " + agent_amount(*c.max_amount_per_tx) + " per transaction"
                             : "no per-transaction limit";
    d += c.total_budget ? ", " + agent_amount(*c.total_budget) + " in all" : ", no total budget";
    if (!c.recipient_whitelist.empty()) d += ", recipients only " + listed(c.recipient_whitelist, shown);
  }
  if (r.max_slippage_bps) d += "; max slippage: " + std::to_string(*r.max_slippage_bps) + " bps";
  return d;
}

struct Describe {
  std::string operator()(const req::WalletReceive& r) const {
    return "Get receive address for '" + agent_name(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletSend& r) const {
    return "Send " + agent_amount(r.amount) + " SOL from '" + agent_name(r.wallet_name) + "' to " + shown(r.recipient);
  }
  std::string operator()(const req::WalletList&) const { return "List wallets"; }
  std::string operator()(const req::RequestSlk& r) const { return describe_key_request(r); }
  std::string operator()(const req::GetSlkInfo&) const { return "Get SLK info"; }
  std::string operator()(const req::WalletTokenList& r) const {
    return "List tokens for '" + agent_name(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletTokenSend& r) const {
    return "Send " + agent_amount(r.amount) + " of token " + shown(r.mint) + " from '" + agent_name(r.wallet_name) + "' to " +
           shown(r.recipient);
  }
  std::string operator()(const req::WalletDetails& r) const {
    return "Get details for '" + agent_name(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletBalance& r) const {
    return "Get balance for '" + agent_name(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletTransactions& r) const {
    return "Get transactions for '" + agent_name(r.wallet_name) + "'";
  }
  std::string operator()(const req::AddressBookList&) const { return "List address book"; }
  // The address the name will stand for, and the memo, are what the human
  // approves.
  std::string operator()(const req::AddressBookAdd& r) const {
    std::string d = "Add contact '" + agent_name(r.name) + "' with address " + shown(r.address) + " on " + shown(r.network);
    if (r.memo) d += " (memo: " + zazu_base::outside_text(*r.memo, zazu_base::kMaxMemoChars) + ")";
    return d;
  }
  std::string operator()(const req::SlkRevoke&) const { return "Revoke SLK"; }
  // The least that must arrive is the quote's output less the slippage,
  // checked against the simulated transaction before it is signed.
  std::string operator()(const req::WalletSwap& r) const {
    const std::uint16_t bps = r.slippage_bps.value_or(kDefaultSlippageBps);
    return "Swap " + agent_amount(r.amount) + " " + shown(r.input_mint) + " \u2192 " + shown(r.output_mint) + " in '" +
           agent_name(r.wallet_name) + "' (max slippage " + std::to_string(bps) + " bps; minimum output: the quoted amount less " +
           zazu_wallet::swap::bps_to_percent(bps) + "%)";
  }
  std::string operator()(const req::WcConnect& r) const { return "Connect DApp: " + shown(r.uri); }
  std::string operator()(const req::WcSessions&) const { return "List WC sessions"; }
  std::string operator()(const req::WcDisconnect& r) const { return "Disconnect WC: " + shown(r.session); }
};

}  // namespace

std::string swap_description(const req::WalletSwap& r, const QuoteShown& q) {
  const std::uint16_t bps = r.slippage_bps.value_or(kDefaultSlippageBps);
  std::string d = "Swap " + agent_amount(r.amount) + " " + shown(r.input_mint) + " \u2192 " + shown(r.output_mint) + " in '" +
                  agent_name(r.wallet_name) + "' (max slippage " + std::to_string(bps) + " bps; " + q.platform + " quote: " +
                  q.expected + " expected, at least " + q.minimum + ", which this approval binds; ";
  d += q.reference.empty() ? "no independent quote could check it (" + q.unchecked + ")"
                           : q.reference_platform + " quotes " + q.reference;
  d += ")";
  return zazu_base::outside_text(d, zazu_base::kMaxDescriptionChars);
}

std::string extract_request_id(const zazu_proto::McpRequest& request) { return request.request_id().value_or(""); }

std::string request_action_name(const zazu_proto::McpRequest& request) {
  return std::visit([](const auto& r) { return std::string(Handler<std::decay_t<decltype(r)>>::action); }, request.v);
}

const std::string* requested_amount(const zazu_proto::McpRequest& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        constexpr auto member = Handler<std::decay_t<decltype(r)>>::amount;
        if constexpr (std::is_null_pointer_v<std::decay_t<decltype(member)>>) return nullptr;
        else return &(r.*member);
      },
      request.v);
}

const std::string* signing_wallet(const zazu_proto::McpRequest& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        using H = Handler<std::decay_t<decltype(r)>>;
        if constexpr (std::is_null_pointer_v<std::decay_t<decltype(H::amount)>> ||
                      std::is_null_pointer_v<std::decay_t<decltype(H::wallet)>>)
          return nullptr;
        else return &(r.*H::wallet);
      },
      request.v);
}

std::string request_description(const zazu_proto::McpRequest& request) {
  return zazu_base::outside_text(std::visit(Describe{}, request.v), zazu_base::kMaxDescriptionChars);
}

}  // namespace vevad::agent
