#pragma once
// Agent requests: what an agent asks of the daemon, one variant per operation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/agent_records.hpp"

namespace zazu_proto {

struct McpRequest {
  struct WalletReceive {
    std::string request_id, wallet_name;
    friend bool operator==(const WalletReceive&, const WalletReceive&) = default;
  };
  struct WalletSend {
    std::string request_id, wallet_name, recipient, amount;
    friend bool operator==(const WalletSend&, const WalletSend&) = default;
  };
  struct WalletList {
    std::string request_id;
    friend bool operator==(const WalletList&, const WalletList&) = default;
  };
  struct RequestSlk {
    std::string request_id;
    std::string name;
    std::vector<std::string> wallet_names;
    bool can_balance = false;
    bool can_receive = false;
    bool can_send = false;
    bool can_sign = false;
    std::optional<std::string> max_amount_per_tx;
    std::optional<std::string> total_amount;
    std::vector<std::string> whitelist;
    std::uint64_t duration_secs = 0;
    bool can_send_tokens = false;
    std::vector<std::string> allowed_tokens;
    std::vector<std::string> denied_tokens;
    TokenConstraintMap token_constraints;
    bool can_swap = false;
    std::optional<std::uint16_t> max_slippage_bps;
    friend bool operator==(const RequestSlk&, const RequestSlk&) = default;
  };
  struct GetSlkInfo {
    std::string request_id, token;
    friend bool operator==(const GetSlkInfo&, const GetSlkInfo&) = default;
  };
  struct WalletTokenList {
    std::string request_id, wallet_name;
    friend bool operator==(const WalletTokenList&, const WalletTokenList&) = default;
  };
  struct WalletTokenSend {
    std::string request_id, wallet_name, mint, recipient, amount;
    friend bool operator==(const WalletTokenSend&, const WalletTokenSend&) = default;
  };
  struct WalletDetails {
    std::string request_id, wallet_name;
    friend bool operator==(const WalletDetails&, const WalletDetails&) = default;
  };
  struct WalletBalance {
    std::string request_id, wallet_name;
    friend bool operator==(const WalletBalance&, const WalletBalance&) = default;
  };
  struct WalletTransactions {
    std::string request_id, wallet_name;
    std::optional<TxFilter> filter;
    friend bool operator==(const WalletTransactions&, const WalletTransactions&) = default;
  };
  struct AddressBookList {
    std::string request_id;
    friend bool operator==(const AddressBookList&, const AddressBookList&) = default;
  };
  struct AddressBookAdd {
    std::string request_id, name, address;
    std::string network = "solana";
    std::optional<std::string> memo;  // left out when none
    friend bool operator==(const AddressBookAdd&, const AddressBookAdd&) = default;
  };
  struct SlkRevoke {
    std::string request_id, token;
    friend bool operator==(const SlkRevoke&, const SlkRevoke&) = default;
  };
  struct WalletSwap {
    std::string request_id, wallet_name, input_mint, output_mint, amount;
    std::optional<std::uint16_t> slippage_bps;
    std::optional<std::string> platform;
    friend bool operator==(const WalletSwap&, const WalletSwap&) = default;
  };
  struct WcConnect {
    std::string request_id, uri;
    friend bool operator==(const WcConnect&, const WcConnect&) = default;
  };
  struct WcSessions {
    std::string request_id;
    friend bool operator==(const WcSessions&, const WcSessions&) = default;
  };
  struct WcDisconnect {
    std::string request_id, session;
    friend bool operator==(const WcDisconnect&, const WcDisconnect&) = default;
  };

  // Declaration order gives each variant's index.
  using Variant = std::variant<WalletReceive, WalletSend, WalletList, RequestSlk, GetSlkInfo, WalletTokenList,
                               WalletTokenSend, WalletDetails, WalletBalance, WalletTransactions, AddressBookList,
                               AddressBookAdd, SlkRevoke, WalletSwap, WcConnect, WcSessions, WcDisconnect>;
  Variant v;

  // A copy of the request's identifier (every variant has one).
  std::optional<std::string> request_id() const;
  // The variant's `type` tag, such as "wallet_send".
  std::string_view tag() const;

  friend bool operator==(const McpRequest&, const McpRequest&) = default;
};

inline constexpr std::size_t kMcpRequestVariants = 17;

// "solana", the network an address_book_add request gets when it names none.
std::string default_network();

// Appends the request as one compact JSON object.
void write_request(const McpRequest& r, std::string& out);
std::string request_to_json(const McpRequest& r);

// TxFilter and TokenConstraintInput writers (compact).
void write_tx_filter(const TxFilter& f, std::string& out);
void write_token_constraint_input(const TokenConstraintInput& c, std::string& out);

}  // namespace zazu_proto
