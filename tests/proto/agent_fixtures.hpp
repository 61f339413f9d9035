/*
 * Builds sample values of the agent protocol, one list of requests and one of responses, for tests
 * to write, read back and compare. Two smaller builders feed the lists: the token constraints go
 * into a key request and into the key details, and the key details go into a response. The
 * functions hold no state and build fresh values on each call, so a test may change what it gets.
 * The request list has to contain every request variant, because the reader test counts the
 * distinct ones; a new variant therefore needs an entry here.
 */
#pragma once
// One value of every agent request and response variant, with the awkward
// cases (escapes, nulls, empty and long lists, integer extremes) spread over them.
#include <limits>
#include <vector>

#include "proto/agent_request.hpp"
#include "proto/agent_response.hpp"

namespace agent_fixtures {

using namespace zazu_proto;
namespace slk = zazu_core::slk;

// Covers three shapes of an entry: everything set, nothing set, and a budget without a limit per
// transaction. The map keeps its keys sorted, so the written order doesn't depend on the order of
// insertion.
inline std::map<std::string, slk::TokenConstraints> sample_constraints() {
  std::map<std::string, slk::TokenConstraints> m;
  m["MintA"] = {.max_amount_per_tx = "1", .total_budget = "10", .recipient_whitelist = {"R1", "R2"}};
  // An entry with nothing set is still an entry: the key must survive a round trip even though its
  // constraints equal the defaults.
  m["MintB"] = {};
  m["MintC"] = {.total_budget = "0.5", .recipient_whitelist = {"R3"}};
  return m;
}

// Returns 22 values for 17 variants. The five extra ones repeat a variant with its optional
// members set differently, and request ids such as r10, r10b and r10c mark those groups.
inline std::vector<McpRequest> all_requests() {
  using Q = McpRequest;
  Q::RequestSlk full;
  full.request_id = "r4";
  full.name = "bot \"alpha\"\n";
  full.wallet_names = {"main", "w2"};
  // Designated initialisers have to follow the declaration order of the struct, and members left
  // out keep their defaults, so reordering the struct breaks this at compile time.
  full.permissions = {.can_balance = true,
                      .can_send = true,
                      .can_send_tokens = true,
                      .allowed_tokens = {"MintA"},
                      .denied_tokens = {"MintX"},
                      .can_swap = true};
  full.constraints = {.max_amount_per_tx = "0.5",
                      .total_amount = "2",
                      .whitelist = {"addr1"},
                      .token_constraints = sample_constraints(),
                      .max_slippage_bps = 65535};
  // The largest unsigned 64-bit value, which a detour through a signed integer or a double would
  // not preserve.
  full.duration_secs = std::numeric_limits<std::uint64_t>::max();
  // The counterpart of the full request: apart from the id and the name everything keeps its
  // default, so the optional members are tested unset too.
  Q::RequestSlk bare;
  bare.request_id = "r4b";
  bare.name = "k";
  TxFilter all_filter{"sent", "0.1", "5", "cp", "mint", -5, 1700000000, 10, 4294967295u};
  // The three WalletTransactions entries keep apart no filter, a filter with nothing set, and a
  // filter with every member set. The first two mean different values and must not collapse into
  // one on a round trip.
  return {
      Q{Q::WalletReceive{"r0", "main"}},
      Q{Q::WalletSend{"r1", "main", "Recip", "1.5"}},
      Q{Q::WalletList{"r2"}},
      Q{full},
      Q{bare},
      Q{Q::GetSlkInfo{"r5", "tok"}},
      Q{Q::WalletTokenList{"r6", "w"}},
      Q{Q::WalletTokenSend{"r7", "w", "Mint", "Recip", "100"}},
      Q{Q::WalletDetails{"r8", "w"}},
      Q{Q::WalletBalance{"r9", "w"}},
      Q{Q::WalletTransactions{"r10", "w", std::nullopt}},
      Q{Q::WalletTransactions{"r10b", "w", TxFilter{}}},
      Q{Q::WalletTransactions{"r10c", "w", all_filter}},
      Q{Q::AddressBookList{"r11"}},
      Q{Q::AddressBookAdd{"r12", "Alice", "Addr", "solana", std::nullopt}},
      Q{Q::AddressBookAdd{"r12b", "Bob", "Addr", "devnet", "memo \\ tab\t"}},
      Q{Q::SlkRevoke{"r13", "tok"}},
      Q{Q::WalletSwap{"r14", "w", "SOL", "USDC", "1", std::nullopt, std::nullopt}},
      Q{Q::WalletSwap{"r14b", "w", "SOL", "USDC", "1", 50, "jupiter"}},
      Q{Q::WcConnect{"r15", "wc:abc@2?relay-protocol=irn"}},
      Q{Q::WcSessions{"r16"}},
      Q{Q::WcDisconnect{"r17", "topic"}},
  };
}

// The amounts agree with each other: a total of 2 less 0.5 used leaves 1.5. They are strings, so
// the trailing zeros of "1.500000000" are part of the value and must be kept.
inline SlkInfoData sample_info() {
  SlkInfoData d;
  d.name = "k";
  d.status = "Active";
  d.remaining_budget = "1.500000000";
  d.constraints.total_amount = "2";
  d.amount_used = "0.5";
  d.valid_until = "2025-03-01T12:00:00Z";
  d.valid_from = "2025-03-01T11:00:00Z";
  d.wallets = {SlkWalletInfo{"0b1c2d3e-0000-4000-8000-000000000001", "main", "Addr1"},
               SlkWalletInfo{"0b1c2d3e-0000-4000-8000-000000000002", "second", "Addr2"}};
  d.permissions.can_balance = true;
  d.permissions.can_send = true;
  d.permissions.can_swap = true;
  d.permissions.allowed_tokens = {"MintA"};
  d.constraints.token_constraints = sample_constraints();
  d.constraints.max_slippage_bps = 65535;
  d.constraints.max_amount_per_tx = "0.1";
  d.constraints.whitelist = {"W1"};
  return d;
}

// Results that can fail appear in both outcomes where their members differ, for example a
// signature with no error and an error with no signature. Lists appear both filled and empty.
inline std::vector<McpResponse> all_responses() {
  using R = McpResponse;
  const slk::UtcTime t{1740830400, 250'000'000};
  TxRecord tx_full{"sig1", -1, "Sent", "0.000005000", "cp", "mint", "USDC", "m\u00e9mo", true};
  // Every optional member is unset here, against tx_full where they are all set, and the
  // timestamps go from -1 to the signed 64-bit maximum.
  TxRecord tx_none{"sig2", std::numeric_limits<std::int64_t>::max(), "Unknown", "0", std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt, false};
  return {
      R{R::AuthResult{"id1", true}},
      R{R::WalletAddress{"r1", "Addr", "Solana"}},
      R{R::TransactionResult{"r2", true, "sig", std::nullopt}},
      R{R::TransactionResult{"r2b", false, std::nullopt, "insufficient funds"}},
      R{R::WalletList{"r3", {WalletInfo{"ab12", "main", "Addr", "Solana", "1.5"},
                              WalletInfo{"cd34", "x\"y", "Addr2", "Solana", "0"}}}},
      R{R::WalletList{"r3b", {}}},
      R{R::Error{std::nullopt, "Invalid request: x"}},
      R{R::Error{"r4", "boom\u0001"}},
      R{R::SlkCreated{"r5", "tok", true, "ok"}},
      R{R::SlkCreated{"r5b", std::nullopt, false, "Request denied by user"}},
      R{R::SlkValidationError{"r6", slk::SlkValidationError{slk::TokenNotFound{}}}},
      R{R::SlkValidationError{std::nullopt, slk::SlkValidationError{slk::TokenRevoked{t}}}},
      R{R::SlkValidationError{"r6c", slk::SlkValidationError{slk::WalletNotInScope{"w", {"a", "b"}}}}},
      R{R::SlkValidationError{"r6d", slk::SlkValidationError{slk::TokenBudgetExceeded{"M", "5", "1", "10"}}}},
      R{R::SlkInfo{"r7", true, sample_info()}},
      R{R::SlkInfo{"r7b", false, std::nullopt}},
      R{R::SlkInfo{"r7c", true, SlkInfoData{}}},
      R{R::TokenList{"r8", {TokenInfo{"Mint", "USDC", "USD Coin", "12.5", 6},
                             TokenInfo{"Mint2", std::nullopt, std::nullopt, "1", 0}}}},
      R{R::TokenTransactionResult{"r9", true, "sig", std::nullopt, "Mint"}},
      R{R::WalletDetails{"r10", "main", "ab12", "Addr", "Solana"}},
      R{R::WalletBalance{"r11", "0.000005", {TokenInfo{"Mint", "S", "N", "1", 255}}}},
      R{R::WalletTransactions{"r12", {tx_full, tx_none}, 4294967295u}},
      R{R::WalletTransactions{"r12b", {}, 0}},
      R{R::AddressBookEntries{"r13", {AddressBookContact{-1, "A", "Addr", "solana", std::nullopt},
                                       AddressBookContact{std::numeric_limits<std::int64_t>::min(), "B", "Addr",
                                                          "devnet", "memo"}}}},
      R{R::AddressBookEntry{"r14", 7, "A", "Addr", "solana", "memo"}},
      R{R::SlkRevoked{"r15", true, "revoked"}},
      R{R::SwapResult{"r16", true, "sig", std::nullopt, "SOL", "USDC", "1", "150.2", "0.01", "jupiter", 25}},
      R{R::SwapResult{"r16b", false, std::nullopt, "no route", "SOL", "USDC", "1", std::nullopt, std::nullopt,
                      std::nullopt, 0}},
      R{R::WcConnectResult{"r17", true, "paired"}},
      R{R::WcSessionList{"r18", {WcSessionData{"topic", "Dapp", "https://d.app", "Addr",
                                                std::numeric_limits<std::uint64_t>::max(), 1700000000}}}},
      R{R::WcDisconnectResult{"r19", false, "no such session"}},
  };
}

}  // namespace agent_fixtures
