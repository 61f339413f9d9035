#pragma once
// What a transaction built by someone else (a swap aggregator, a dapp) would
// do to the wallet that is asked to sign it, found by simulating it on the
// wallet's endpoint and comparing the wallet's accounts before and after.
// Checking who signs is not checking what is signed: every path that signs
// such a transaction without a human looking at it first runs this check.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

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

// What the transaction may do to the wallet. Every asset not named in
// `may_spend` must not decrease; every asset in `must_receive` must arrive by
// at least its amount.
struct AllowedEffect {
  std::vector<AssetAmount> may_spend;
  std::vector<AssetAmount> must_receive;
  // Whose word the amounts are, for the refusal texts ("the quote").
  std::string basis = "the request";
};

// SOL the wallet may lose beyond what `may_spend` allows: the network fee
// (base and priority) and the rent of accounts it pays for others, such as a
// pool's token account. Rent of accounts created for the wallet itself stays
// the wallet's and is not counted against it. 0.01 SOL.
inline constexpr std::uint64_t kMaxFeeAndRentLamports = 10'000'000;

// Simulates `tx` on the endpoint (simulateTransaction with the `accounts`
// option naming every account the transaction may write: the wallet's own
// account, its token accounts of both token programs and any account the
// transaction may create for it, address-table entries included) and
// compares their states before and after. The transaction is refused when
// the simulation fails or cannot be run, when the wallet's account would
// leave the System program or hold data, when a token account of the wallet
// would get another owner, a delegate or a close authority, when an asset
// would leave beyond what is allowed, or when what must arrive would not.
// The error is the reason, such as "it would move 1.000005000 SOL more than
// the quote allows".
std::expected<void, std::string> check_transaction_effect(const SolanaRpc& rpc, const zazu_solana::VersionedTransaction& tx,
                                                          const zazu_solana::Pubkey& wallet, const AllowedEffect& allowed);

}  // namespace zazu_wallet::rpc
