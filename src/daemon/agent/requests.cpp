#include "daemon/agent/requests.hpp"

#include <variant>

#include "base/utf8.hpp"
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

struct Describe {
  std::string operator()(const req::WalletReceive& r) const {
    return "Get receive address for '" + agent_name(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletSend& r) const {
    return "Send " + agent_amount(r.amount) + " SOL from '" + agent_name(r.wallet_name) + "' to " + shown(r.recipient);
  }
  std::string operator()(const req::WalletList&) const { return "List wallets"; }
  std::string operator()(const req::RequestSlk& r) const { return "Request SLK '" + agent_name(r.name) + "'"; }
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

std::string extract_request_id(const zazu_proto::McpRequest& request) { return request.request_id().value_or(""); }

std::string request_action_name(const zazu_proto::McpRequest& request) {
  if (std::holds_alternative<req::WcConnect>(request.v)) return "wallet_connect";
  if (std::holds_alternative<req::WcSessions>(request.v)) return "wallet_sessions";
  if (std::holds_alternative<req::WcDisconnect>(request.v)) return "wallet_disconnect";
  return std::string(request.tag());
}

std::string request_description(const zazu_proto::McpRequest& request) {
  return zazu_base::outside_text(std::visit(Describe{}, request.v), zazu_base::kMaxDescriptionChars);
}

}  // namespace vevad::agent
