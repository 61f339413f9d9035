// Action names and descriptions of agent requests.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "daemon/agent/dispatch.hpp"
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
      {{slk}, "request_slk",
       "Request SLK 'k1' — wallets: none named; permissions: none; SOL limits: no per-transaction limit, no total "
       "budget; duration: 0 s; recipients: any"},
      {{req::GetSlkInfo{"r", "tok"}}, "get_slk_info", "Get SLK info"},
      {{req::WalletTokenList{"r", "main"}}, "wallet_token_list", "List tokens for 'main'"},
      {{req::WalletTokenSend{"r", "main", "MintX", "Dest", "25"}}, "wallet_token_send",
       "Send 25 of token MintX from 'main' to Dest"},
      {{req::WalletDetails{"r", "main"}}, "wallet_details", "Get details for 'main'"},
      {{req::WalletBalance{"r", "main"}}, "wallet_balance", "Get balance for 'main'"},
      {{req::WalletTransactions{"r", "main", std::nullopt}}, "wallet_transactions", "Get transactions for 'main'"},
      {{req::AddressBookList{"r"}}, "address_book_list", "List address book"},
      {{req::AddressBookAdd{"r", "bob", "Addr", "solana", std::nullopt}}, "address_book_add",
       "Add contact 'bob' with address Addr on solana"},
      {{req::AddressBookAdd{"r", "bob", "Addr", "solana", std::string("rent")}}, "address_book_add",
       "Add contact 'bob' with address Addr on solana (memo: rent)"},
      {{req::SlkRevoke{"r", "tok"}}, "slk_revoke", "Revoke SLK"},
      {{swap}, "wallet_swap",
       "Swap 1.5 SOL \u2192 USDC in 'main' (SOL So11111111111111111111111111111111111111112, USDC "
       "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v; max slippage 50 bps; minimum output: the quoted amount less 0.50%)"},
      {{swap_slippage}, "wallet_swap",
       "Swap 1.5 SOL \u2192 USDC in 'main' (SOL So11111111111111111111111111111111111111112, USDC "
       "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v; max slippage 300 bps; minimum output: the quoted amount less 3.00%)"},
      {{req::WcConnect{"r", "wc:abc@2"}}, "wallet_connect", "Connect DApp: wc:abc@2"},
      {{req::WcSessions{"r"}}, "wallet_sessions", "List WC sessions"},
      {{req::WcDisconnect{"r", "topic1"}}, "wallet_disconnect", "Disconnect WC: topic1"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(request_action_name(r.request), r.action);
    EXPECT_EQ(request_description(r.request), r.description) << r.action;
    EXPECT_EQ(extract_request_id(r.request), "r");
    // A request that acts on a wallet names the network it runs on right
    // after the wallet's name; the others name no wallet.
    const std::string* wallet = named_wallet(r.request);
    const bool acts_on_wallet = r.description.find("'main'") != std::string::npos && r.action != "request_slk";
    ASSERT_EQ(wallet != nullptr, acts_on_wallet) << r.action;
    if (!wallet) continue;
    EXPECT_EQ(*wallet, "main");
    std::string shown = r.description;
    shown.insert(shown.find("'main'") + 6, " on mainnet (its endpoint was set for devnet)");
    EXPECT_EQ(with_network(r.description, *wallet, "mainnet (its endpoint was set for devnet)"), shown) << r.action;
  }
  // A description that does not name the wallet (it cannot happen: each
  // handler's does) names the network first.
  EXPECT_EQ(with_network("Send 1 SOL to Dest", "main", "devnet"), "On devnet: Send 1 SOL to Dest");
  // The wallet's name as the description shows it (made safe), and the
  // whole cut at the description's length.
  const std::string fffd = "\uFFFD";
  EXPECT_EQ(with_network("Get balance for '" + fffd + "x'", "\u200Bx", "testnet"), "Get balance for '" + fffd + "x' on testnet");
  const std::string full = "'main' " + std::string(zazu_base::kMaxDescriptionChars - 7, 'd');
  EXPECT_TRUE(with_network(full, "main", "devnet").starts_with("'main' on devnet ddd"));
  EXPECT_EQ(zazu_base::count_chars(with_network(full, "main", "devnet")), zazu_base::kMaxDescriptionChars);
}

TEST(AgentRequestTexts, KeyRequestShowsWhatItWouldGrant) {
  const std::string fffd = "\uFFFD";
  req::RequestSlk k{};
  k.request_id = "r";
  k.name = "trader\u202E";
  k.wallet_names = {"main", "sav\nings"};
  k.permissions.can_balance = k.permissions.can_send = k.permissions.can_send_tokens = k.permissions.can_swap = true;
  k.constraints.max_amount_per_tx = "0.5";
  k.constraints.total_amount = "2e0";
  k.constraints.whitelist = {"Dest1", "Dest2"};
  k.duration_secs = 90061;
  k.permissions.allowed_tokens = {"MintA"};
  k.permissions.denied_tokens = {"MintB\x1b"};
  k.constraints.token_constraints["MintA"] = {.max_amount_per_tx = "100", .recipient_whitelist = {"Dest3"}};
  k.constraints.max_slippage_bps = 75;
  EXPECT_EQ(request_description(McpRequest{k}),
            "Request SLK 'trader" + fffd + "' — wallets: 'main', 'sav" + fffd +
                "ings'; permissions: balance, send SOL, send tokens, swap; SOL limits: at most 0.5 SOL per "
                "transaction, 2 SOL in all (fees and rent count against it); duration: 1 day 1 h 1 min 1 s (90061 s); "
                "recipients: only Dest1, Dest2; tokens: only MintA, never MintB" + fffd +
                "; token MintA: at most 100 per transaction, no total budget, recipients only Dest3; max slippage: 75 bps");

  // Long lists name their first ten and count the rest; the duration and the
  // limits come before them, so a cut never hides those.
  req::RequestSlk many{};
  many.request_id = "r";
  many.name = "k";
  many.duration_secs = 3600;
  for (int i = 0; i < 25; ++i) many.constraints.whitelist.push_back(std::string(100, static_cast<char>('a' + i % 26)));
  const std::string d = request_description(McpRequest{many});
  EXPECT_NE(d.find("duration: 1 h (3600 s)"), std::string::npos);
  EXPECT_NE(d.find(" and 15 more"), std::string::npos);
  EXPECT_LE(zazu_base::count_chars(d), zazu_base::kMaxDescriptionChars);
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
      {"\u200B\u200C\u200D\u2060\uFEFF", fffd + fffd + fffd + fffd + fffd},
      {"bad \xC3", "bad " + fffd},
      {"\u00a0\u4e2d\U0001F600", "\u00a0\u4e2d\U0001F600"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(zazu_base::replace_controls(in), want) << zazu_base::debug_quote(in);
}

// Amounts read as plain decimal whatever form the agent wrote them in.
TEST(AgentRequestTexts, AmountsInPlainDecimal) {
  const std::pair<std::string, std::string> rows[] = {
      {"1e3", "Send 1000 SOL from 'main' to Dest"},
      {"+2.5", "Send 2.5 SOL from 'main' to Dest"},
      {"15E-1", "Send 1.5 SOL from 'main' to Dest"},
      {"0.50", "Send 0.50 SOL from 'main' to Dest"},
  };
  for (const auto& [in, want] : rows)
    EXPECT_EQ(request_description(McpRequest{req::WalletSend{"r", "main", "Dest", in}}), want) << in;
  EXPECT_EQ(request_description(McpRequest{req::WalletTokenSend{"r", "main", "MintX", "Dest", "2.5e3"}}),
            "Send 2500 of token MintX from 'main' to Dest");
  req::WalletSwap swap{"r", "main", "A", "B", "1e-3", std::nullopt, std::nullopt};
  EXPECT_EQ(request_description(McpRequest{swap}), "Swap 0.001 A \u2192 B in 'main' (max slippage 50 bps; minimum output: the quoted amount less 0.50%)");
}

// A long field is cut where it stands, so what follows it stays in sight; the
// whole description has a bound too.
TEST(AgentRequestTexts, LongAgentTextIsCutVisibly) {
  const std::string cut(zazu_base::kCutMark);
  const std::string long_name(5000, 'w');
  const std::string d = request_description(McpRequest{req::WalletSend{"r", long_name, "Dest", "1"}});
  EXPECT_EQ(d, "Send 1 SOL from '" + std::string(zazu_base::kMaxNameChars - 1, 'w') + cut + "' to Dest");
  EXPECT_EQ(request_description(McpRequest{req::WalletBalance{"r", "\u200Bx\u2060"}}), "Get balance for '\uFFFDx\uFFFD'");
  const std::string memo(10068, 'm');
  const std::string add = request_description(McpRequest{req::AddressBookAdd{"r", "bob", "Addr", "solana", memo}});
  EXPECT_EQ(add, "Add contact 'bob' with address Addr on solana (memo: " + std::string(zazu_base::kMaxMemoChars - 1, 'm') +
                     cut + ")");
}

// Which approved requests send a transaction (what a request an earlier run
// left running and that recorded none is settled by): read from each agent
// handler's facts (it moves an amount) and the dapp methods' table.
TEST(AgentRequestFacts, WhichRequestsSend) {
  const std::pair<const char*, bool> cases[] = {
      {"wallet_send", true},         {"wallet_token_send", true},  {"wallet_swap", true},
      {"wc_sign_and_send_transaction", true},
      {"wallet_balance", false},     {"wallet_details", false},    {"wallet_transactions", false},
      {"address_book_add", false},   {"request_slk", false},       {"slk_revoke", false},
      {"wallet_connect", false},     {"wc_sign_message", false},   {"wc_sign_transaction", false},
      {"wc_session_proposal", false}, {"no_such_action", false},
  };
  for (const auto& [action, sends] : cases) EXPECT_EQ(vevad::agent::sends(action), sends) << action;
}

// What a request carries, stored with it for the front ends' rows: the
// wallet its handler names, the amount with its token, the recipient, the
// token a swap buys; each shown as its description shows it (controls
// replaced, a known mint by its symbol).
TEST(AgentRequestFacts, WhatEachRequestCarries) {
  using zazu_db::RequestFacts;
  req::WalletSwap swap{"r", "main", "So11111111111111111111111111111111111111112",
                       "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "1.5", std::nullopt, std::nullopt};
  const std::pair<McpRequest, RequestFacts> cases[] = {
      {{req::WalletSend{"r", "main", "Dest", "0.50"}}, {"main", "0.50", "SOL", "Dest", std::nullopt}},
      {{req::WalletSend{"r", "m\x1b[2J", "D\x07", "1e3"}}, {"m\uFFFD[2J", "1000", "SOL", "D\uFFFD", std::nullopt}},
      {{req::WalletTokenSend{"r", "main", "MintX", "Dest", "25"}}, {"main", "25", "MintX", "Dest", std::nullopt}},
      {{req::WalletTokenSend{"r", "main", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "Dest", "2"}},
       {"main", "2", "USDC", "Dest", std::nullopt}},
      // The wrapped SOL mint sent as a token is that token.
      {{req::WalletTokenSend{"r", "main", "So11111111111111111111111111111111111111112", "Dest", "2"}},
       {"main", "2", "wSOL", "Dest", std::nullopt}},
      {{swap}, {"main", "1.5", "SOL", std::nullopt, "USDC"}},
      {{req::WalletBalance{"r", "main"}}, {"main", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {{req::WalletList{"r"}}, {}},
      {{req::AddressBookAdd{"r", "bob", "Addr", "solana", std::nullopt}}, {}},
  };
  for (const auto& [request, facts] : cases) EXPECT_EQ(request_facts(request), facts) << request_action_name(request);
}
