#pragma once
// The action names of the requests that wait for a human, as the requests
// list stores and shows them and the front ends tell them apart: one
// constant each. An agent request names its action with its handler
// (daemon/agent/, from these); a dapp's are named by the WalletConnect
// bridge.
#include <cstdint>
#include <string_view>

namespace zazu_proto::actions {

// ---- an agent's requests
inline constexpr std::string_view kWalletList = "wallet_list";
inline constexpr std::string_view kWalletDetails = "wallet_details";
inline constexpr std::string_view kWalletBalance = "wallet_balance";
inline constexpr std::string_view kWalletReceive = "wallet_receive";
inline constexpr std::string_view kWalletTokenList = "wallet_token_list";
inline constexpr std::string_view kWalletTransactions = "wallet_transactions";
inline constexpr std::string_view kWalletSend = "wallet_send";
inline constexpr std::string_view kWalletTokenSend = "wallet_token_send";
inline constexpr std::string_view kWalletSwap = "wallet_swap";
inline constexpr std::string_view kAddressBookList = "address_book_list";
inline constexpr std::string_view kAddressBookAdd = "address_book_add";
inline constexpr std::string_view kRequestSlk = "request_slk";
inline constexpr std::string_view kGetSlkInfo = "get_slk_info";
inline constexpr std::string_view kSlkRevoke = "slk_revoke";
inline constexpr std::string_view kWalletConnect = "wallet_connect";
inline constexpr std::string_view kWalletSessions = "wallet_sessions";
inline constexpr std::string_view kWalletDisconnect = "wallet_disconnect";

// ---- a dapp's: its session proposal and its signing requests, by method
inline constexpr std::string_view kWcSessionProposal = "wc_session_proposal";
inline constexpr std::string_view kWcSignMessage = "wc_sign_message";
inline constexpr std::string_view kWcSignTransaction = "wc_sign_transaction";
inline constexpr std::string_view kWcSignAllTransactions = "wc_sign_all_transactions";
inline constexpr std::string_view kWcSignAndSendTransaction = "wc_sign_and_send_transaction";
inline constexpr std::string_view kWcRequest = "wc_request";  // a method of no other name
// Every dapp action begins with this; no agent action does.
inline constexpr std::string_view kDappPrefix = "wc_";

// Who a waiting request was asked by. ApproveRequest and DenyRequest decide
// every request (the daemon routes them by who holds it), except that a
// DappProposal is approved with the wallet the human picks
// (WcApproveProposal). The dapp commands (WcApproveProposal,
// WcRejectProposal, WcApproveRequest with the password of a locked wallet,
// WcRejectRequest) still decide their own kind.
enum class Asker : std::uint8_t { Agent, DappProposal, DappRequest };

constexpr Asker asker_of(std::string_view action) {
  if (action == kWcSessionProposal) return Asker::DappProposal;
  if (action.starts_with(kDappPrefix)) return Asker::DappRequest;
  return Asker::Agent;
}

}  // namespace zazu_proto::actions
