// Action names and descriptions of agent requests.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "daemon/agent/requests.hpp"

using namespace vevad::agent;
using zazu_proto::McpRequest;
namespace req = zazu_proto::mcp_request;

TEST(AgentRequestTexts, EveryVariant) {
  struct Row {
    McpRequest request;
    std::string action, description;
  };
  req::WalletSwap swap{"r", "main", "So11111111111111111111111111111111111111112",
                       "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "1.5", std::nullopt, std::nullopt};
  req::WalletSwap swap_slippage = swap;
  swap_slippage.slippage_bps = 300;
  req::RequestSlk slk{};
  slk.request_id = "r";
  slk.name = "k1";
  const Row rows[] = {
      {{req::WalletReceive{"r", "main"}}, "wallet_receive", "Get receive address for 'main'"},
      {{req::WalletSend{"r", "main", "Dest", "0.50"}}, "wallet_send", "Send 0.50 SOL from 'main' to Dest"},
      {{req::WalletList{"r"}}, "wallet_list", "List wallets"},
      {{slk}, "request_slk", "Request SLK 'k1'"},
      {{req::GetSlkInfo{"r", "tok"}}, "get_slk_info", "Get SLK info"},
      {{req::WalletTokenList{"r", "main"}}, "wallet_token_list", "List tokens for 'main'"},
      {{req::WalletTokenSend{"r", "main", "MintX", "Dest", "25"}}, "wallet_token_send",
       "Send 25 of token MintX from 'main' to Dest"},
      {{req::WalletDetails{"r", "main"}}, "wallet_details", "Get details for 'main'"},
      {{req::WalletBalance{"r", "main"}}, "wallet_balance", "Get balance for 'main'"},
      {{req::WalletTransactions{"r", "main", std::nullopt}}, "wallet_transactions", "Get transactions for 'main'"},
      {{req::AddressBookList{"r"}}, "address_book_list", "List address book"},
      {{req::AddressBookAdd{"r", "bob", "Addr", "solana", std::nullopt}}, "address_book_add", "Add contact 'bob'"},
      {{req::SlkRevoke{"r", "tok"}}, "slk_revoke", "Revoke SLK"},
      {{swap}, "wallet_swap",
       "Swap 1.5 So11111111111111111111111111111111111111112 \u2192 EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v in "
       "'main' (max slippage 50 bps)"},
      {{swap_slippage}, "wallet_swap",
       "Swap 1.5 So11111111111111111111111111111111111111112 \u2192 EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v in "
       "'main' (max slippage 300 bps)"},
      {{req::WcConnect{"r", "wc:abc@2"}}, "wallet_connect", "Connect DApp: wc:abc@2"},
      {{req::WcSessions{"r"}}, "wallet_sessions", "List WC sessions"},
      {{req::WcDisconnect{"r", "topic1"}}, "wallet_disconnect", "Disconnect WC: topic1"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(request_action_name(r.request), r.action);
    EXPECT_EQ(request_description(r.request), r.description) << r.action;
    EXPECT_EQ(extract_request_id(r.request), "r");
  }
}

TEST(AgentRequestTexts, AgentTextCannotChangeHowTheDescriptionShows) {
  const std::string fffd = "\uFFFD";
  // A wallet name that would start a new line, move the cursor, or flip the
  // direction of what follows.
  McpRequest r{req::WalletSend{"r", "main'\n\x1b[2Kto safe", "Dest\u202Eevil", "1\r"}};
  EXPECT_EQ(request_description(r),
            "Send 1" + fffd + " SOL from 'main'" + fffd + fffd + "[2Kto safe' to Dest" + fffd + "evil");
  // Quotes and ordinary non-ASCII text stay as written.
  McpRequest named{req::WalletBalance{"r", "caf\u00e9 \"x\""}};
  EXPECT_EQ(request_description(named), "Get balance for 'caf\u00e9 \"x\"'");
}

TEST(ReplaceControls, Table) {
  const std::string fffd = "\uFFFD";
  const std::pair<std::string, std::string> rows[] = {
      {"plain", "plain"},
      {"a\tb", "a" + fffd + "b"},
      {std::string("nul\0x", 5), "nul" + fffd + "x"},
      {"del\x7f", "del" + fffd},
      {"c1\u0085", "c1" + fffd},
      {"\u2028\u2029", fffd + fffd},
      {"\u200E\u200F\u061C", fffd + fffd + fffd},
      {"\u202A\u202B\u202C\u202D\u202E", fffd + fffd + fffd + fffd + fffd},
      {"\u2066\u2067\u2068\u2069", fffd + fffd + fffd + fffd},
      {"bad \xC3", "bad " + fffd},
      {"\u00a0\u4e2d\U0001F600", "\u00a0\u4e2d\U0001F600"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(zazu_base::replace_controls(in), want) << zazu_base::debug_quote(in);
}
