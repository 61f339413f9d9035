#pragma once
// The texts of the daemon's expected answers: the MCP tools' layout (dashed
// entries, for agents) and the one-shot commands' layout (indented entries,
// every line ended). Values are inserted as the daemon sent them.
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/agent_response.hpp"

namespace zazu_link::render {

using R = zazu_proto::McpResponse;

// A swap's platform fee in percent: basis points / 100, in the shortest
// decimal form that reads back the same (25 -> "0.25", 100 -> "1").
std::string fee_percent(std::uint16_t bps);
// The first 16 characters of a session topic (the whole topic when shorter).
std::string_view topic_prefix(std::string_view topic);

// ---- MCP tool texts ----------------------------------------------------------
std::string tool_wallet_list(const R::WalletList& r);
std::string tool_wallet_address(const R::WalletAddress& r);
std::string tool_wallet_details(const R::WalletDetails& r);
std::string tool_wallet_balance(const R::WalletBalance& r);
std::string tool_token_list(const R::TokenList& r);
std::string tool_transactions(const R::WalletTransactions& r);
std::string tool_transaction(const R::TransactionResult& r);
std::string tool_token_transaction(const R::TokenTransactionResult& r);
std::string tool_swap(const R::SwapResult& r);
std::string tool_slk_created(const R::SlkCreated& r);
std::string tool_slk_info(const R::SlkInfo& r);
std::string tool_slk_revoked(const R::SlkRevoked& r);
std::string tool_contacts(const R::AddressBookEntries& r);
std::string tool_contact_added(const R::AddressBookEntry& r);
std::string tool_ok_or_error(const R::WcConnectResult& r);
std::string tool_ok_or_error(const R::WcDisconnectResult& r);
std::string tool_sessions(const R::WcSessionList& r);

// ---- One-shot command texts ---------------------------------------------------
// Where a command's text goes and the exit code it gives.
struct Printed {
  std::string text;
  bool to_stderr = false;
  int code = 0;
};

// Values inserted into a text go through `clean`: unchanged, or made safe
// for a terminal.
using Clean = std::string (*)(std::string_view);
std::string unchanged(std::string_view s);

Printed cli_wallet_list(const R::WalletList& r, Clean c);
Printed cli_wallet_address(const R::WalletAddress& r, Clean c);
Printed cli_transaction(const R::TransactionResult& r, Clean c);
Printed cli_wallet_details(const R::WalletDetails& r, Clean c);
Printed cli_wallet_balance(const R::WalletBalance& r, Clean c);
Printed cli_transactions(const R::WalletTransactions& r, Clean c);
Printed cli_token_list(const R::TokenList& r, Clean c);
Printed cli_token_transaction(const R::TokenTransactionResult& r, Clean c);
Printed cli_swap(const R::SwapResult& r, Clean c);
Printed cli_slk_created(const R::SlkCreated& r, Clean c);
Printed cli_slk_info(const R::SlkInfo& r, Clean c);
Printed cli_slk_revoked(const R::SlkRevoked& r, Clean c);
Printed cli_contacts(const R::AddressBookEntries& r, Clean c);
Printed cli_contact_added(const R::AddressBookEntry& r, Clean c);
Printed cli_ok_or_error(const R::WcConnectResult& r, Clean c);
Printed cli_ok_or_error(const R::WcDisconnectResult& r, Clean c);
Printed cli_sessions(const R::WcSessionList& r, Clean c);

}  // namespace zazu_link::render
