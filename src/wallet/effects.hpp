#pragma once
// What a transaction built by someone else (a swap aggregator, a dapp) would
// do to the wallet that is asked to sign it, found by simulating it on the
// wallet's endpoint and comparing the wallet's accounts before and after.
// Checking who signs is not checking what is signed: every path that signs
// such a transaction without a human looking at it first runs this check.
// The same measure tells what a transaction the wallet builds itself costs
// it beyond what it moves (its fee, and rent it pays for others), which a
// short-lived key is charged with before the transaction is signed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solana/authorities.hpp"
#include "solana/keys.hpp"
#include "solana/message.hpp"

namespace zazu_wallet::rpc {

struct SolanaRpc;

// An amount of one asset of the wallet: SOL (native lamports, wrapped SOL
// included) when `mint` is none or the wrapped-SOL mint, else the token of
// `mint` in raw units. `decimals` only shapes the refusal texts.
struct AssetAmount {
  std::optional<zazu_solana::Pubkey> mint;
  std::uint64_t amount = 0;
  std::uint8_t decimals = 9;
};

// The most a transaction built elsewhere may offer the network as priority
// fee (compute-unit price × limit): 0.005 SOL, the ceiling the aggregators
// apply to their own automatic priority fees. A higher bid is refused rather
// than paid; the wallet's own transactions bid nothing.
inline constexpr std::uint64_t kMaxPriorityFeeLamports = 5'000'000;

// Lamports taken out of an account the wallet governs without holding it
// (a stake account whose stake or withdraw authority it is, a nonce account
// whose authority it is): the wallet's money in another form.
struct GovernedWithdrawal {
  zazu_solana::Pubkey from;
  zazu_solana::Governed kind = zazu_solana::Governed::Stake;
  std::uint64_t lamports = 0;
  bool operator==(const GovernedWithdrawal&) const = default;
};

// "stake account X that the wallet governs".
std::string governed_account_text(const GovernedWithdrawal& w);

// What the transaction may do to the wallet. Every asset not named in
// `may_spend` must not decrease; every asset in `must_receive` must arrive by
// at least its amount. Out of the wallet may go exactly: the assets of
// `may_spend`, the fee the message itself asks for, and rent into accounts
// the wallet owns after the transaction (those lamports stay the wallet's).
struct AllowedEffect {
  std::vector<AssetAmount> may_spend;
  std::vector<AssetAmount> must_receive;
  // Whose word the amounts are, for the refusal texts ("the quote").
  std::string basis = "the request";
  // Whether lamports may reach accounts the wallet does not own beyond the
  // SOL of `may_spend`: only for a transaction the wallet built itself (the
  // rent of a recipient's new token account), never for one built elsewhere.
  bool may_pay_rent_to_others = false;
  std::uint64_t max_priority_fee = kMaxPriorityFeeLamports;
  // The authorities the transaction may hand over (exactly these: what a
  // human read); none for a transaction no human read.
  std::vector<zazu_solana::AuthorityChange> may_change_authorities;
  // What it may take out of accounts the wallet governs, each at most its
  // amount (lamports that reach others from there count as these, not as
  // the SOL of `may_spend`); none for a transaction no human read.
  std::vector<GovernedWithdrawal> may_withdraw;
  // Measure only: the amounts that leave and the authorities handed over are
  // not bounded here but measured and reported, for a human to read before
  // anything is signed (the signing then holds the transaction to exactly
  // what was read). Everything else is checked as always: who owns the
  // wallet's accounts, delegates and close authorities, closed accounts, the
  // priority fee.
  bool any_amount = false;
};

// The fee a message asks for: its signatures at the endpoint's lamports per
// signature, plus its compute-unit price (micro-lamports) times its
// compute-unit limit.
struct MessageFee {
  std::uint64_t signatures = 0;
  std::uint64_t priority = 0;
  std::uint64_t total() const;
};
MessageFee message_fee(const zazu_solana::VersionedMessage& m, std::uint64_t lamports_per_signature);

// The endpoint's lamports per signature: the fee it names (getFeeForMessage)
// for a message of one signature and no instruction, paid by `payer` with
// `blockhash`.
std::expected<std::uint64_t, std::string> lamports_per_signature(const SolanaRpc& rpc, const zazu_solana::Pubkey& payer,
                                                                 const zazu_solana::Hash& blockhash);

// What a transaction that passed the check does to the wallet, as measured
// in the simulation, and what it costs beyond the assets it moves.
struct EffectReport {
  MessageFee fee;
  // Lamports it puts into accounts the wallet does not own, beyond the SOL
  // it was allowed to spend (always 0 unless `may_pay_rent_to_others`).
  std::uint64_t paid_to_others = 0;
  // The wallet's SOL (its account and the lamports of its token accounts)
  // that leaves, the fee included, or that arrives: one of them is 0.
  std::uint64_t sol_out = 0;
  std::uint64_t sol_in = 0;
  // Tokens by mint, in raw units (`decimals` not known here: 0), wrapped SOL
  // counted as SOL above.
  std::vector<AssetAmount> tokens_out;
  std::vector<AssetAmount> tokens_in;
  // Who gets what: each account the wallet does not hold whose lamports
  // grow (`to` is the account; for a token account of another, its owner)
  // and each token account of another whose tokens grow (`to` its owner,
  // `asset` the mint and raw units). SOL when `asset.mint` is none.
  struct Receipt {
    zazu_solana::Pubkey to;
    AssetAmount asset;
  };
  std::vector<Receipt> receipts;
  // Who governs what after it: each instruction that hands over an
  // authority (to another than the wallet) or sets a stake lockup, in the
  // message's order, then each authority of the wallet that the simulated
  // states show it losing otherwise (through a program it calls), each
  // setting of a Token-2022 mint changed under the wallet's authority, and
  // who governs each stake or nonce account it makes, when not the wallet.
  std::vector<zazu_solana::AuthorityChange> authorities;
  // What it takes out of accounts the wallet governs.
  std::vector<GovernedWithdrawal> withdrawals;
  // The lamports that leave the wallet's own account, wherever they go (into
  // its own token accounts too), and of those what goes beyond the SOL it
  // was allowed to spend (the fee, rent, SOL wrapped into its accounts).
  std::uint64_t own_out = 0;
  std::uint64_t own_beyond = 0;
  // What the wallet pays beyond what it was asked to move: the fee and what
  // it pays to others, or all that leaves its own account beyond the SOL it
  // may spend when that is more.
  std::uint64_t total() const;
};
using EffectCost = EffectReport;

// What a transaction that landed did to its fee payer, as the chain
// recorded it (getTransaction's meta at the endpoint's commitment): whether
// it failed, its fee (the priority fee included) and the payer's lamports
// just before and just after it, whatever else moved them around it.
struct LandedCost {
  bool failed = false;
  std::uint64_t fee = 0;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  // The lamports that left the payer's own account (the fee among them);
  // 0 when it gained.
  std::uint64_t paid() const { return before > after ? before - after : 0; }
};
// The cost of the transaction with `signature`: none while the endpoint
// does not know it (asked up to three times, the poll interval apart, as a
// node may lag behind its own statuses); the error is why it could not be
// read. With a `deadline`, no read goes on past it (each is cut at it).
std::expected<std::optional<LandedCost>, std::string> landed_cost(
    const SolanaRpc& rpc, std::string_view signature,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Simulates `tx` on the endpoint (simulateTransaction with the `accounts`
// option naming every account the transaction may write, address-table
// entries included) and compares their states before and after: the amounts
// before as the simulation itself started from (its balances before), when
// the endpoint gives them. The transaction is refused when the simulation
// fails or cannot be run, when the wallet's account would leave the System
// program or hold data, when a token account of the wallet would get another
// owner, a delegate or a close authority, when it closes an account of the
// wallet and its lamports go elsewhere, when its priority fee passes
// `max_priority_fee`, when lamports would reach accounts the wallet does not
// own beyond what it may spend (in any amount), when an asset would leave
// beyond what is allowed, when more would leave the wallet's own account
// (into its own token accounts too) than the SOL it may spend, the fee and
// the rent-exempt minimum of each account it creates, when what must
// arrive would not, when it would hand over an authority (see
// `EffectReport::authorities`) that `may_change_authorities` does not name,
// or when it would take more out of an account the wallet governs than
// `may_withdraw` allows. The error is the reason, such as "it would move
// 1.000000000 SOL more than the quote allows".
std::expected<EffectReport, std::string> check_transaction_effect(const SolanaRpc& rpc,
                                                                const zazu_solana::VersionedTransaction& tx,
                                                                const zazu_solana::Pubkey& wallet,
                                                                const AllowedEffect& allowed);

// What leaves the wallet by a measured report: the larger of what its SOL
// (its account and its token accounts together) loses and what leaves its
// own account.
std::uint64_t leaves_of(const EffectReport& measured);

// What an approval of a measured transaction allows (`basis` names it in
// the refusals): exactly what the measure found and no more, the SOL that
// leaves beyond the fee, each token that leaves, each authority handed over
// and each withdrawal from an account the wallet governs. Token decimals
// are left 0 (they only shape the refusal texts).
AllowedEffect exactly(const EffectReport& measured, std::string basis);

// A transaction built elsewhere measured for a human to read: what it does
// (`any_amount`, `measure_basis` naming the request in the refusals) and
// what an approval of that allows (`exactly`, `approval_basis`), the same
// simulation held to that allowance at once, so that what is shown is what
// can be signed: one that the check at signing would refuse for what it
// does now is refused here, with that reason.
struct MeasuredEffect {
  EffectReport report;
  AllowedEffect allowed;
};
std::expected<MeasuredEffect, std::string> measure_transaction_effect(const SolanaRpc& rpc,
                                                                      const zazu_solana::VersionedTransaction& tx,
                                                                      const zazu_solana::Pubkey& wallet,
                                                                      std::string measure_basis,
                                                                      std::string approval_basis);

}  // namespace zazu_wallet::rpc
