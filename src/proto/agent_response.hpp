#pragma once
// Agent responses: the daemon's one answer to each agent request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/slk_error.hpp"
#include "proto/agent_json_out.hpp"
#include "proto/agent_records.hpp"

namespace zazu_proto {

struct McpResponse {
  struct AuthResult {
    std::string id;
    bool approved = false;
    friend bool operator==(const AuthResult&, const AuthResult&) = default;
  };
  struct WalletAddress {
    std::string request_id, address, network;
    friend bool operator==(const WalletAddress&, const WalletAddress&) = default;
  };
  struct TransactionResult {
    std::string request_id;
    bool success = false;
    std::optional<std::string> signature;
    std::optional<std::string> error;
    friend bool operator==(const TransactionResult&, const TransactionResult&) = default;
  };
  struct WalletList {
    std::string request_id;
    std::vector<WalletInfo> wallets;
    friend bool operator==(const WalletList&, const WalletList&) = default;
  };
  struct Error {
    std::optional<std::string> request_id;
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct SlkCreated {
    std::string request_id;
    std::optional<std::string> token;
    bool approved = false;
    std::string message;
    friend bool operator==(const SlkCreated&, const SlkCreated&) = default;
  };
  struct SlkValidationError {
    std::optional<std::string> request_id;
    zazu_core::slk::SlkValidationError error;
    friend bool operator==(const SlkValidationError&, const SlkValidationError&) = default;
  };
  struct SlkInfo {
    std::string request_id;
    bool found = false;
    std::optional<SlkInfoData> info;
    friend bool operator==(const SlkInfo&, const SlkInfo&) = default;
  };
  struct TokenList {
    std::string request_id;
    std::vector<TokenInfo> tokens;
    friend bool operator==(const TokenList&, const TokenList&) = default;
  };
  struct TokenTransactionResult {
    std::string request_id;
    bool success = false;
    std::optional<std::string> signature;
    std::optional<std::string> error;
    std::string mint;
    friend bool operator==(const TokenTransactionResult&, const TokenTransactionResult&) = default;
  };
  struct WalletDetails {
    std::string request_id, name, short_id, address, network;
    friend bool operator==(const WalletDetails&, const WalletDetails&) = default;
  };
  struct WalletBalance {
    std::string request_id, sol_balance;
    std::vector<TokenInfo> tokens;
    friend bool operator==(const WalletBalance&, const WalletBalance&) = default;
  };
  struct WalletTransactions {
    std::string request_id;
    std::vector<TxRecord> transactions;
    std::uint32_t total_count = 0;
    friend bool operator==(const WalletTransactions&, const WalletTransactions&) = default;
  };
  struct AddressBookEntries {
    std::string request_id;
    std::vector<AddressBookContact> contacts;
    friend bool operator==(const AddressBookEntries&, const AddressBookEntries&) = default;
  };
  struct AddressBookEntry {
    std::string request_id;
    std::int64_t id = 0;
    std::string name, address, network;
    std::optional<std::string> memo;
    friend bool operator==(const AddressBookEntry&, const AddressBookEntry&) = default;
  };
  struct SlkRevoked {
    std::string request_id;
    bool revoked = false;
    std::string message;
    friend bool operator==(const SlkRevoked&, const SlkRevoked&) = default;
  };
  struct SwapResult {
    std::string request_id;
    bool success = false;
    std::optional<std::string> signature;
    std::optional<std::string> error;
    std::string input_mint, output_mint, input_amount;
    std::optional<std::string> output_amount;
    std::optional<std::string> price_impact;
    std::optional<std::string> platform;
    std::uint16_t platform_fee_bps = 0;
    friend bool operator==(const SwapResult&, const SwapResult&) = default;
  };
  struct WcConnectResult {
    std::string request_id;
    bool success = false;
    std::string message;
    friend bool operator==(const WcConnectResult&, const WcConnectResult&) = default;
  };
  struct WcSessionList {
    std::string request_id;
    std::vector<WcSessionData> sessions;
    friend bool operator==(const WcSessionList&, const WcSessionList&) = default;
  };
  struct WcDisconnectResult {
    std::string request_id;
    bool success = false;
    std::string message;
    friend bool operator==(const WcDisconnectResult&, const WcDisconnectResult&) = default;
  };

  // Declaration order gives each variant's index.
  using Variant =
      std::variant<AuthResult, WalletAddress, TransactionResult, WalletList, Error, SlkCreated, SlkValidationError,
                   SlkInfo, TokenList, TokenTransactionResult, WalletDetails, WalletBalance, WalletTransactions,
                   AddressBookEntries, AddressBookEntry, SlkRevoked, SwapResult, WcConnectResult, WcSessionList,
                   WcDisconnectResult>;
  Variant v;

  // The variant's `type` tag, such as "transaction_result".
  std::string_view tag() const;
  // The variant's name, such as "TransactionResult".
  std::string_view name() const;

  friend bool operator==(const McpResponse&, const McpResponse&) = default;
};

inline constexpr std::size_t kMcpResponseVariants = 20;

// An `error` answer.
McpResponse error_response(std::optional<std::string> request_id, std::string message);

// Appends the response as one JSON object in the given layout.
void write_response(const McpResponse& r, std::string& out, Layout layout = Layout::Compact);
std::string response_to_json(const McpResponse& r, Layout layout = Layout::Compact);

// One-line debug text: `Error { request_id: None, message: "x" }`.
std::string debug_text(const McpResponse& r);

}  // namespace zazu_proto
