#include "daemon/agent/requests.hpp"

#include <variant>

#include "base/utf8.hpp"

namespace vevad::agent {

namespace req = zazu_proto::mcp_request;

namespace {

std::string shown(const std::string& agent_text) { return zazu_base::replace_controls(agent_text); }

struct Describe {
  std::string operator()(const req::WalletReceive& r) const {
    return "Get receive address for '" + shown(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletSend& r) const {
    return "Send " + shown(r.amount) + " SOL from '" + shown(r.wallet_name) + "' to " + shown(r.recipient);
  }
  std::string operator()(const req::WalletList&) const { return "List wallets"; }
  std::string operator()(const req::RequestSlk& r) const { return "Request SLK '" + shown(r.name) + "'"; }
  std::string operator()(const req::GetSlkInfo&) const { return "Get SLK info"; }
  std::string operator()(const req::WalletTokenList& r) const {
    return "List tokens for '" + shown(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletTokenSend& r) const {
    return "Send " + shown(r.amount) + " of token " + shown(r.mint) + " from '" + shown(r.wallet_name) + "' to " +
           shown(r.recipient);
  }
  std::string operator()(const req::WalletDetails& r) const {
    return "Get details for '" + shown(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletBalance& r) const {
    return "Get balance for '" + shown(r.wallet_name) + "'";
  }
  std::string operator()(const req::WalletTransactions& r) const {
    return "Get transactions for '" + shown(r.wallet_name) + "'";
  }
  std::string operator()(const req::AddressBookList&) const { return "List address book"; }
  std::string operator()(const req::AddressBookAdd& r) const { return "Add contact '" + shown(r.name) + "'"; }
  std::string operator()(const req::SlkRevoke&) const { return "Revoke SLK"; }
  std::string operator()(const req::WalletSwap& r) const {
    return "Swap " + shown(r.amount) + " " + shown(r.input_mint) + " \u2192 " + shown(r.output_mint) + " in '" +
           shown(r.wallet_name) + "' (max slippage " + std::to_string(r.slippage_bps.value_or(kDefaultSlippageBps)) +
           " bps)";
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

std::string request_description(const zazu_proto::McpRequest& request) { return std::visit(Describe{}, request.v); }

}  // namespace vevad::agent
