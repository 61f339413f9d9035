#pragma once
// The wallet operations that talk to the chain (Solana JSON-RPC and the swap
// aggregators), in two steps:
//   1. under the state's lock, copy out what the operation needs: the wallet
//      and its endpoint (`ServiceState::chain_target`), or that and the
//      wallet's key pair (`ServiceState::signer`), and for a swap the swap
//      services' settings (`swap_setup`); plain values, the key pair in the
//      project's secret type (wiped when dropped);
//   2. with no lock held, run the operation on that copy (the functions
//      below). A stalled endpoint thus holds up no other command.
// Database reads and writes in step 2 go through the state's chain records
// (`ServiceState::chain_records`), whose stores serialise themselves and need
// no service lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "db/history.hpp"
#include "proto/action.hpp"
#include "solana/message.hpp"
#include "db/wallet.hpp"
#include "proto/answers.hpp"
#include "service/error.hpp"
#include "service/service.hpp"
#include "model/model.hpp"
#include "wallet/effects.hpp"
#include "wallet/history.hpp"
#include "wallet/rpc.hpp"
#include "wallet/swap/types.hpp"

namespace zazu_service {

using ChainTarget = ServiceState::ChainTarget;
using Signer = ServiceState::Signer;

// The swap services' settings: API keys and base URLs in place of the
// public services (empty keeps the defaults).
struct SwapSetup {
  std::optional<std::string> jupiter_api_key;
  std::optional<std::string> raydium_api_key;
  std::string jupiter_url;
  std::string raydium_url;
};
SwapSetup swap_setup(const ServiceState& s);

// The JSON-RPC client of an endpoint, with its time limits.
zazu_wallet::rpc::SolanaRpc rpc_of(const ServiceState::Endpoint& ep);

// ---- chain reads

Result<std::uint64_t> sol_balance(const ChainTarget& target);
// What the wallet pays in rent to open its account of `mint` (a token
// account's rent-exempt minimum, as the chain says it) when it holds none
// yet; none when it holds one, for SOL (a swap's wrapped account is closed
// in the same transaction), or when the chain cannot say.
std::optional<std::uint64_t> new_token_account_rent(const ChainTarget& target, const std::string& mint);
// The same, telling apart what the chain says from what it cannot say: the
// rent due (0 when the wallet holds an account of the mint, or for SOL), or
// why it could not be read.
Result<std::uint64_t> token_account_rent_due(const ChainTarget& target, const std::string& mint);
// The fee the chain asks for each signature, read now.
Result<std::uint64_t> signature_fee(const ChainTarget& target);
// How long a balance read waits for the endpoint when a stored figure can be
// answered instead: each of its three attempts ends after this (a hung
// endpoint costs about 15 s, not the 90 s of three 30-second attempts).
inline constexpr std::chrono::seconds kStoredBalanceAttempt{5};
// The SOL balance read from the chain, stored in the wallet's row with the
// time and the network it was read on (a failed store is ignored); when the
// chain cannot be asked, the stored balance of the wallet's network, marked
// stale (unknown when none is stored for that network).
BalanceReading refresh_balance(const ChainRecords& records, const ChainTarget& target);
// Runs `each(0)` … `each(count - 1)`, at most `at_most` of them at a time,
// each on a thread of its own (the caller's among them); returns once all
// have run. For blocking reads that would otherwise wait one behind another.
// Under a limit on threads, the threads it could make run them all.
void side_by_side(std::size_t count, std::size_t at_most, const std::function<void(std::size_t)>& each);
// How many balances refresh_balances reads at once.
inline constexpr std::size_t kBalanceReadsAtOnce = 16;
// The balances of several wallets, each as refresh_balance reads it, read
// side by side (so that wallets behind hung endpoints cost about one bound
// together, not one each); in the order of `targets`.
std::vector<BalanceReading> refresh_balances(const ChainRecords& records, const std::vector<ChainTarget>& targets);
// The endpoint with a balance read's time-outs: kStoredBalanceAttempt per
// attempt (about 15 s for the three attempts of the retry rule).
ServiceState::Endpoint with_balance_bound(ServiceState::Endpoint endpoint);
// How long a read that has nothing stored to answer instead (a token list,
// a page of history) may take as a whole: about what a balance read costs.
inline constexpr std::chrono::seconds kChainReadBound = zazu_proto::cmd::kChainReadBound;
// The endpoint with a balance read's time-outs, and no exchange beyond
// kChainReadBound from now.
ServiceState::Endpoint with_read_bound(ServiceState::Endpoint endpoint);
// A read's failure as the person reads it: when no answer came, "The
// network could not be reached at {host} ({cause})"; else the cause.
std::string read_failure_text(const ServiceState::Endpoint& endpoint, const zazu_wallet::WalletError& e);
// The host (and port) of an endpoint's URL, never its path or query.
std::string endpoint_host(std::string_view url);
// Within kChainReadBound.
Result<std::vector<zazu_wallet::TokenBalance>> token_balances(const ChainTarget& target);
// A wallet's history on its network, owned here for every reader, at most
// 100 a page (20 when not said), newest first. Every page first reads the
// chain's newest transactions above the newest stored one (no more than the
// page); what that read could not reach is kept as a gap, and so is what
// lies beyond the oldest stored row until the chain says it holds nothing
// more. The page is answered from the stored rows, after reading from the
// chain the gaps it reaches (only what it needs). The chain work of a page
// ends within kChainReadBound. When the chain cannot be read (or not in
// time) the stored rows are answered, each marked stale; with none to
// answer, the chain's failure. When the database cannot keep what was read
// (a full disk), the page is read whole from the chain alone, or fails
// saying so. Every entry is in the stored-row form: amounts in base units
// with their decimals (a token's read from its mint when the row lacks
// them), the direction through the model's one text table.
Result<std::vector<zazu_proto::TransactionEntry>> transactions(const ChainRecords& records,
                                                               const ChainTarget& target,
                                                               std::optional<std::uint32_t> limit,
                                                               std::optional<std::uint32_t> offset = std::nullopt);
// A history record read from the chain as a stored row of `address`, fetched
// at `fetched_at` (Unix seconds).
zazu_db::TransactionRow history_row_of(const zazu_wallet::TransactionRecord& record, const std::string& address,
                                       std::int64_t fetched_at);
// Decimals of a mint: the well-known table, else the mint account itself
// (the wallet engine's error text on failure).
std::expected<std::uint8_t, std::string> mint_decimals_of(const ChainTarget& target, const std::string& mint);

// ---- transfers
// Amount texts reach base units through the wallet engine's exact
// converters (the readers below); a token transfer uses the mint's own
// decimals as the chain reports them. Each returns the transaction's
// signature.
//
// Each also comes in two steps, for a caller that must account for what the
// transaction costs before it is signed (a short-lived key): `prepare_*`
// builds the unsigned transaction and measures it by simulation; `send_prepared`
// signs, sends and awaits it. A failure that leaves the transaction's fate
// unknown has `may_still_land` set.

// A transaction about to be signed by the wallet, with what it costs the
// wallet beyond what it moves: the fee its message asks for and rent it pays
// (into accounts others own, a recipient's new token account; or, for a
// swap, into the wallet's own new accounts).
struct Prepared {
  enum class Kind { Transfer, TokenTransfer, Swap } kind = Kind::Transfer;
  // What is signed. A transfer of the wallet's own: its message with the
  // life of the blockhash it carries, as the one read of that blockhash
  // made them (only the wallet engine makes an OwnMessage: a message never
  // travels beside a window it could be parted from). A swap: the
  // transaction built elsewhere (judged by the endpoint's newest window and
  // a margin).
  std::variant<zazu_wallet::rpc::OwnMessage, zazu_solana::VersionedTransaction> to_sign;
  std::uint64_t cost_lamports = 0;
  // The fee its message asks for (part of the cost): its signatures' and
  // the priority fee it bids.
  zazu_wallet::rpc::MessageFee fee;
};
// An amount read once into its asset's base units. What a request moves is
// read into this at its start, and that one value is what is signed and,
// under a short-lived key, what the key is charged.
struct BaseAmount {
  std::optional<std::string> mint;  // none: SOL
  std::uint64_t raw = 0;
  std::uint8_t decimals = 9;
  std::string text;  // as it was written
};
// SOL, in lamports.
Result<BaseAmount> sol_amount(std::string_view text);
// A token to send, in the mint's own decimals as its account says them
// ("Token send failed: ..." when the mint cannot be read).
Result<BaseAmount> token_amount(const ServiceState::Endpoint& endpoint, const std::string& mint, std::string_view text);
// A swap's input, in the input mint's decimals: the well-known table, else
// the mint account ("Quote failed: ..." when it cannot be read); the native
// mint is read as SOL.
Result<BaseAmount> swap_amount(const ServiceState::Endpoint& endpoint, const std::string& input_mint, std::string_view text);

// The recipient of a send as it was written: its key, or the refusal
// "Invalid recipient: "…" is not a Solana address" (InvalidInput) when it is
// no address. Nothing is asked of the chain.
Result<zazu_solana::Pubkey> recipient_address(std::string_view text);

Result<Prepared> prepare_send_sol(const Signer& signer, const std::string& recipient, const BaseAmount& amount);
Result<Prepared> prepare_send_token(const Signer& signer, const std::string& recipient, const BaseAmount& amount);
// What a send (SOL, or a token when `amount` names a mint) would cost the
// wallet beyond its amount, measured now as prepare_send_* builds and
// measures it, with the wallet's address alone (nothing is signed, a locked
// wallet too): the fee its message asks for and the rent it pays into a
// recipient's new token account. For the human who decides on the send
// before it is built; the send itself is measured again.
struct SendCost {
  std::uint64_t fee = 0;
  std::uint64_t rent = 0;
};
Result<SendCost> send_cost(const ChainTarget& target, const std::string& recipient, const BaseAmount& amount);
// A fresh quote for a swap, checked against an independent reference (the
// other platform's quote for the same pair and amount): refused ("Swap
// refused: ...", naming both figures) when it promises less than the
// reference by more than a fixed margin, whatever the slippage; a slippage
// of 10,000 bps or more is refused before anything is asked. An absent
// slippage is the protocol's default. The input amount uses the input
// mint's own decimals.
struct SwapQuoted {
  zazu_wallet::swap::SwapQuote quote;
  // None when no reference could be had; `unchecked` then says why.
  std::optional<zazu_wallet::swap::SwapQuote> reference;
  std::string unchecked;
  // The least output (base units) the quote binds.
  std::uint64_t minimum() const;
};
Result<SwapQuoted> quote_swap(const ServiceState::Endpoint& endpoint, const SwapSetup& setup, const BaseAmount& input,
                              const std::string& output_mint, std::optional<std::uint16_t> slippage_bps,
                              const std::optional<std::string>& platform);
// The same from the amount's text (swap_amount, then the quote).
Result<SwapQuoted> quote_swap(const ServiceState::Endpoint& endpoint, const SwapSetup& setup, const std::string& input_mint,
                              const std::string& output_mint, std::string_view amount, std::optional<std::uint16_t> slippage_bps,
                              const std::optional<std::string>& platform);
// What a swap's fresh quote must meet besides its reference check.
struct SwapBounds {
  // The least output (base units) the person confirmed: a fresh quote that
  // promises less is refused ("the price moved") before anything is signed;
  // 0 (receiving nothing) is refused as it stands.
  std::optional<std::uint64_t> min_out;
  // A quote no reference can check is refused (a short-lived key's swap).
  bool require_reference = false;
};
Result<Prepared> prepare_swap(const Signer& signer, const SwapSetup& setup, const BaseAmount& input,
                              const std::string& output_mint, std::optional<std::uint16_t> slippage_bps,
                              const std::optional<std::string>& platform, SwapBounds bounds = {});
// `before_send` is called with the signature and blockhash once the
// transaction is signed and before it is sent (zazu_wallet::rpc::BeforeSend):
// one it says is another's is built again over a newer blockhash (a swap's,
// built elsewhere, is not sent).
Text send_prepared(const Signer& signer, Prepared prepared, const zazu_wallet::rpc::BeforeSend& before_send = {});

// What a send answers that the daemon's stop ended before anything of it
// was handed to the network: "Transaction not sent: the daemon is stopping,
// and nothing of this transaction was handed to the network", marked not
// sent.
Error stopped_before_sent();
// A send's failure as the daemon's stop (`stop`; none: no stop) leaves it.
// Once the stop has begun, nothing more is handed to the network: a chain
// failure that came before the transaction was handed over is answered
// stopped_before_sent(), whatever failed on the way (a read the stop ended,
// or a step of a send that would not have been handed over anyway). One
// after the hand-over (it may still land, landed, or was found nowhere) and
// one that says already why it was not sent are left as they are, and so is
// every failure before the stop begins.
Error unsent_by_stop(const zazu_base::Stop* stop, Error e);

// What became of a transaction an earlier run sent from the target's wallet
// (zazu_wallet::rpc::SolanaRpc::fate_of), as it was recorded: its
// signature, blockhash and window (none: never judged unable to land) and
// the network it was sent on. Asked of the wallet's endpoint only while that
// serves the network of the send (read now); on another, Unknown, saying on
// which network it was sent. One whose network was not recorded (sent by an
// older build) is never judged unable to land: only what the chain shows of
// it (landed, or landed and failed) settles it.
zazu_wallet::rpc::Fate fate_of(const ChainTarget& target, const std::string& signature,
                               const std::optional<std::string>& blockhash,
                               const std::optional<zazu_wallet::LandingWindow>& window,
                               const std::optional<std::string>& genesis);
// What a transaction that landed cost the wallet that paid its fee, as the
// chain recorded it (zazu_wallet::rpc::landed_cost); none when the endpoint
// cannot say (by `deadline`, when one is given).
std::optional<zazu_wallet::rpc::LandedCost> cost_on_chain(
    const ServiceState::Endpoint& endpoint, std::string_view signature,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// `before_send` as send_prepared's.
Text send_sol(const Signer& signer, const std::string& recipient, std::string_view amount,
              const zazu_wallet::rpc::BeforeSend& before_send = {});
Text send_token(const Signer& signer, const std::string& mint, const std::string& recipient, std::string_view amount,
                const zazu_wallet::rpc::BeforeSend& before_send = {});
// A swap through the aggregators (prepare_swap, then send_prepared).
// Returns the signature once the transaction has settled.
Text swap(const Signer& signer, const SwapSetup& setup, const std::string& input_mint, const std::string& output_mint,
          std::string_view amount, std::optional<std::uint16_t> slippage_bps, const std::optional<std::string>& platform,
          std::optional<std::uint64_t> min_out = std::nullopt, const zazu_wallet::rpc::BeforeSend& before_send = {});
Text airdrop(const ChainTarget& target, double amount_sol);
Text close_token_account(const Signer& signer, const std::string& token_account);

}  // namespace zazu_service
