#pragma once
// SolanaRpc: the one object through which the program talks to a Solana
// JSON-RPC endpoint. Every operation blocks the calling thread; callers on the
// asynchronous runtime run them on its blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/stop.hpp"
#include "http/client.hpp"
#include "solana/keys.hpp"
#include "solana/message.hpp"
#include "wallet/amounts.hpp"
#include "model/model.hpp"

namespace zazu_wallet::rpc {

// The member `key` of an object, or null when `j` is not an object or has no
// such member.
const nlohmann::json* member(const nlohmann::json& j, std::string_view key);

enum class Commitment { Processed, Confirmed, Finalized };
std::string_view to_string(Commitment c);

// Tunables; the defaults are the production values. Tests shorten them.
struct RpcOptions {
  zazu_http::Options http = [] {
    zazu_http::Options o;
    o.total_timeout = std::chrono::seconds(30);
    return o;
  }();
  // First wait of the retry rule (doubled after each failure).
  std::chrono::milliseconds retry_base{100};
  // Pause between two status queries while a sent transaction is awaited.
  std::chrono::milliseconds poll_interval{500};
  // Upper bound of the wait for a confirmation, should the endpoint never
  // report the blockhash as expired.
  std::chrono::milliseconds confirm_timeout{120'000};
  // A read bounded as a whole: no exchange waits beyond this moment, and
  // none starts after it (it fails as a time-out). None: each exchange has
  // its own time-outs only.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Called once a signed transaction is about to be sent (after any
  // BeforeSend of the call), before it leaves: money may move from here on.
  std::function<void()> on_send;
  // The chain every send must go to (a chain id: "solana:" and the first 32
  // characters of the genesis hash): the endpoint's genesis hash is read
  // right before a transaction leaves, and nothing is sent when it names
  // another chain. None: read (and handed to BeforeSend), not compared.
  // Expected or not, nothing is sent when it cannot be read (within
  // kNetworkReadBound).
  std::optional<std::string> expected_chain;
  // How far apart the two looks are that must both find a sent transaction
  // absent before it counts as never landed (a load-balanced endpoint mixes
  // nodes: one look may reach a node that lacks it).
  std::chrono::milliseconds looks_apart{2000};
  // How long a transfer of the wallet's own whose transaction is another's
  // (BeforeSend's NotKept::taken) waits for the endpoint to hand out a newer
  // blockhash to build it again over.
  std::chrono::milliseconds newer_blockhash_wait{30'000};
  // The stop of the daemon that owns the endpoint's work. Once it has begun,
  // nothing more is handed to the endpoint (a send not handed over yet is not
  // sent: kStopping; a wait for a newer blockhash ends so, and so do its
  // reads before the hand-over: `before_hand_over`), and a sent transaction
  // is awaited only until the stop's deadline, then answered as not
  // confirmed (kStoppedBeforeOutcome), its fate settled later; every
  // exchange ends by that deadline. None: nothing stops the work.
  std::shared_ptr<const zazu_base::Stop> stop;
  // The endpoint of a send's reads before its transaction is handed over
  // (read_before_send makes it so): once the stop has begun, none of its
  // exchanges is made and one under way is given up, as the transaction
  // will not be handed over any more.
  bool before_hand_over = false;
};

// Why an exchange with the endpoint was not made: the daemon stops (any
// exchange once the stop's grace is over; a read before a send's hand-over
// once the stop has begun).
inline constexpr std::string_view kCallStopped = "the daemon is stopping";

// Why a transaction was not sent: the daemon began to stop before it was
// handed to the endpoint.
inline constexpr std::string_view kStopping =
    "the daemon is stopping, and nothing of this transaction was handed to the network";
// Why the outcome of a transaction handed over is not known: the daemon
// stopped waiting for it.
inline constexpr std::string_view kStoppedBeforeOutcome =
    "the daemon stopped before the network told whether it landed";

// How long the read of the endpoint's network right before a send may take
// (getGenesisHash, with its retries): an endpoint that does not say which
// network it serves within it is sent nothing.
inline constexpr std::chrono::seconds kNetworkReadBound{5};

struct SolanaRpc;
// The endpoint as a send reads it before its transaction leaves (its
// blockhash, its simulation, the accounts it is built from): each read, its
// retries included, ends within kNetworkReadBound from now, as the read of
// the endpoint's network right before the send does (sooner when `rpc` is
// bounded so already), and none outlasts the beginning of the daemon's stop
// (RpcOptions::before_hand_over). Make one for each read.
SolanaRpc read_before_send(const SolanaRpc& rpc);
// The cause of a failed read through such an endpoint, as its failure says
// it: when the bound ran out, naming the endpoint that did not answer
// ("no answer from http://host:port within 5 s (...)"); else as it is.
std::string failed_before_send(const SolanaRpc& bounded, std::string cause);

// An account as read with getAccountInfo.
struct AccountInfo {
  std::uint64_t lamports = 0;
  zazu_solana::Pubkey owner;
  std::vector<std::uint8_t> data;
  bool executable = false;
};

// Texts of the retry rule: a failure whose text holds one of these words is
// transient.
inline constexpr std::string_view kTransientWords[] = {"timeout", "429", "502", "503", "connection"};
bool is_transient(std::string_view error_text);

// What a transaction the chain has processed already means to the person
// who sends it: the same message, with the same blockhash (and so the same
// signature), was sent a moment ago, and the chain runs it only once.
inline constexpr std::string_view kAlreadySent =
    "the same transaction was sent a moment ago (the same transfer, with the same blockhash), and the network runs it "
    "only once: check the wallet's history for it; to make the same transfer again, send it again in a few seconds, "
    "once the network has a newer blockhash";
// Whether a transaction error as the JSON-RPC API reports it says that the
// chain has processed the transaction already.
bool is_already_processed(const nlohmann::json& err);
// What a transaction whose send the endpoint answered with an error once it
// was handed over reads ("Transaction" … "<the error>" … "<signature>)"): an
// endpoint may have passed it on first (a load-balanced one retries a send
// on another node), so it may still land.
inline constexpr std::string_view kRefusedAfterHandedOver = " not confirmed: the endpoint answered its send with an error (";
inline constexpr std::string_view kRefusedAfterHandedOverEnd =
    "), but it was handed over and may still land: check the history before sending again (signature ";

// Readable text of a transaction error as the JSON-RPC API reports it
// ({"InstructionError":[0,{"Custom":1}]} -> "Error processing Instruction 0:
// custom program error: 0x1").
std::string transaction_error_text(const nlohmann::json& err);

// Decodes account data of the given JSON-RPC encoding ("base64",
// "base64+zstd", "base58").
std::expected<std::vector<std::uint8_t>, std::string> decode_account_data(std::string_view text, std::string_view encoding);

// A blockhash as the endpoint hands it out, with its own life: the last
// block height at which a transaction carrying it can land (the
// lastValidBlockHeight read with it) and the slot it was read at. A
// load-balanced endpoint answers from nodes at different heights, so the
// life of a blockhash is never taken from a second read.
struct Blockhash {
  zazu_solana::Hash hash;
  LandingWindow window;
};

struct SolanaRpc;

// A message the wallet built, with the life of the blockhash it carries:
// what a transaction signed from it is judged by. Only SolanaRpc makes one
// (SolanaRpc::own_message), from the one read that gave the blockhash and
// its life together: a message is never paired with the window of another
// read.
class OwnMessage {
 public:
  const zazu_solana::LegacyMessage& message() const { return message_; }
  const LandingWindow& window() const { return window_; }

 private:
  friend struct SolanaRpc;
  OwnMessage(zazu_solana::LegacyMessage message, LandingWindow window) : message_(std::move(message)), window_(window) {}
  zazu_solana::LegacyMessage message_;
  LandingWindow window_;
};

// Whether a message carries a durable nonce in place of a blockhash (its
// first instruction advances a nonce account): such a transaction has no
// life in block heights.
bool uses_durable_nonce(const zazu_solana::VersionedMessage& message);

// A transaction signed and about to be sent: its signature and blockhash
// (base58), where it can land (none: never judged, a durable-nonce
// transaction, or one built elsewhere whose blockhash the endpoint did not
// know yet), and the network it goes to: the genesis hash the endpoint
// answered right before and the endpoint's URL.
struct Sending {
  std::string signature;
  std::string blockhash;
  std::optional<LandingWindow> window;
  std::string genesis;
  std::string endpoint;
};
// Why a transaction was not kept before its send: the text, and whether
// the same transaction (its signature) belongs to another request, key use
// or send already. A transaction belongs to one of them: a transfer of the
// wallet's own is then built again over a newer blockhash (a transaction of
// its own); one built elsewhere, which cannot be, is not sent.
struct NotKept {
  std::string text;
  bool taken = false;
};
// Called with a transaction once it is signed and before it is sent (to keep
// it where a later run finds it, as its owner's); a failure stops the send
// (nothing leaves).
using BeforeSend = std::function<std::expected<void, NotKept>(const Sending& sending)>;

// A transaction sent earlier, as it was recorded: what its fate is asked by.
// `genesis` is the network it was sent on (empty: not recorded, by an older
// build); `payer` the wallet that paid its fee (whose own signature list is
// one of the reads that must agree before it counts as never landed).
struct SentTransaction {
  std::string signature;
  std::string blockhash;
  std::optional<LandingWindow> window;
  std::string genesis;
  std::string payer;
};

// The human name of the network of a genesis hash ("devnet", "mainnet",
// "testnet", else "the network solana:…").
std::string network_of_genesis(std::string_view genesis);

// What became of a transaction sent earlier, as the chain tells it.
struct Fate {
  enum class Kind {
    Landed,     // confirmed without error
    Failed,     // landed with an error (nothing it asked for happened)
    CannotLand, // the chain is past its window and no history holds it
    Unknown     // not seen while it still may land, the endpoint could not be
                // asked, or it cannot say (no window kept, no history that far back)
  } kind = Kind::Unknown;
  std::string text;  // the error for Failed, the last query error for Unknown
  // Unknown because the endpoint no longer serves the network it was sent
  // on (or its network could not be read): `text` says on which it was sent.
  bool elsewhere = false;
};

struct SolanaRpc {
  std::string url;
  std::string network_label;
  Commitment commitment = Commitment::Confirmed;
  RpcOptions options;

  // Commitment confirmed. Construction never fails; the URL is first used by
  // the first request.
  static SolanaRpc create(std::string url, std::string label);
  static SolanaRpc with_commitment(std::string url, std::string label, Commitment commitment);

  std::expected<std::uint64_t, WalletError> get_balance(std::string_view address) const;
  std::expected<std::uint64_t, WalletError> get_rent_exemption_minimum(std::size_t data_len) const;
  // (maximum sendable, rent reserve, fee reserve)
  std::expected<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, WalletError> calculate_max_sendable(
      std::string_view address) const;
  // SPL Token or Token-2022 when that program owns the account; none when
  // another owns it or it cannot be read.
  std::optional<zazu_solana::Pubkey> detect_program_owner(const zazu_solana::Pubkey& account) const;
  std::expected<std::string, WalletError> request_airdrop(std::string_view address, std::uint64_t lamports) const;

  // Transfers; each returns the signature once the transaction is confirmed.
  std::expected<std::string, WalletError> send_lamports(const zazu_solana::Keypair& sender, std::string_view to,
                                                        std::uint64_t lamports) const;
  std::expected<std::string, WalletError> send_spl_token(const zazu_solana::Keypair& sender, std::string_view to,
                                                         std::string_view mint, std::uint64_t amount, std::uint8_t decimals) const;
  // The unsigned messages of those transfers (paid by `sender`, with a fresh
  // blockhash), and the signing and sending of such a message: simulated,
  // sent and awaited. send_lamports and send_spl_token are the two steps in one.
  // A message whose transaction is another's (`before_send` says it is
  // taken, or its simulation says the chain has run that very transaction
  // already, before anything of this request left) is built again, the same
  // instructions over a newer blockhash, once the endpoint hands one out
  // (waited for up to newer_blockhash_wait; else not sent, kAlreadySent with
  // `not_sent`): each request pays its own transaction. A newer one is asked
  // of a node past the slot of the last one tried; an endpoint whose node has
  // not reached that slot (-32016) is asked again without it, and any
  // blockhash other than those tried is taken. Every read before a
  // transaction leaves is bounded (read_before_send). Once `before_send` kept
  // it and it was handed to the endpoint, it is sent, whatever the send call
  // answers (send_and_await).
  std::expected<OwnMessage, WalletError> transfer_message(const zazu_solana::Pubkey& sender, std::string_view to,
                                                          std::uint64_t lamports) const;
  std::expected<OwnMessage, WalletError> token_transfer_message(const zazu_solana::Pubkey& sender, std::string_view to,
                                                                std::string_view mint, std::uint64_t amount,
                                                                std::uint8_t decimals) const;
  std::expected<std::string, WalletError> sign_and_send(OwnMessage message, const zazu_solana::Keypair& signer,
                                                        const BeforeSend& before_send = {}) const;
  // A message of the wallet's own: the instructions, paid by `payer`, with
  // the newest blockhash and its life (one read of both).
  std::expected<OwnMessage, WalletError> own_message(std::span<const zazu_solana::Instruction> ixs,
                                                     const zazu_solana::Pubkey& payer) const;
  std::expected<std::string, WalletError> close_token_account(const zazu_solana::Keypair& owner, std::string_view token_account,
                                                              std::string_view destination) const;
  // Signs a transaction built elsewhere (slot 0, the fee payer's) and sends
  // it. The signer must be the fee payer and the only signer asked for. One
  // that is another's (`before_send` says it is taken) cannot be built
  // again: not sent (kAlreadySent, with `not_sent`); kept, it is sent
  // whatever the send call answers. Its
  // blockhash's life is its own: it is judged unable to land only once an
  // endpoint that has reached the slot where that blockhash was seen valid
  // reports it no longer valid (isBlockhashValid), never by the wallet's
  // own window; a blockhash the endpoint did not know when it was sent, and
  // a durable nonce, never.
  // `what` names the transaction in the failure texts ("Swap transaction
  // failed: ...", "DApp transaction failed: ...").
  std::expected<std::string, WalletError> send_versioned_transaction(zazu_solana::VersionedTransaction transaction,
                                                                     const zazu_solana::Keypair& signer,
                                                                     std::string_view what = "Swap",
                                                                     const BeforeSend& before_send = {}) const;
  // The fate of a transaction sent earlier (by an earlier run), as it was
  // recorded: awaited as after a send, and its ledger entry (getTransaction)
  // asked for as soon as its status reads as unseen. Asked only while the
  // endpoint serves the network it was sent on (its genesis hash read now):
  // on another, or when that cannot be read, Unknown, saying so. No window
  // kept, or no network recorded: it is never judged unable to land.
  Fate fate_of(const SentTransaction& sent) const;
  // The genesis hash the endpoint answers (base58 of 32 bytes): the network
  // it serves. Under the retry rule.
  std::expected<std::string, WalletError> genesis_hash() const;

  // ---- building blocks, also for the other wallet-engine operations

  // One JSON-RPC call; the error is the cause text (transport, HTTP status,
  // JSON-RPC error or malformed answer).
  std::expected<nlohmann::json, std::string> call(std::string_view method, nlohmann::json params) const;
  // The same with the failure as an Rpc error whose `unreachable` says that
  // no answer came (the endpoint could not be reached or did not answer in
  // time), for reads that tell that apart.
  std::expected<nlohmann::json, WalletError> request(std::string_view method, nlohmann::json params) const;
  // Runs `attempt` under the retry rule: at most three calls, 100 ms then
  // 200 ms apart, again only while the failure's text is transient.
  template <class T>
  std::expected<T, WalletError> with_retry(const std::function<std::expected<T, WalletError>()>& attempt) const;
  // getAccountInfo; nullopt inside when the account does not exist.
  std::expected<std::optional<AccountInfo>, std::string> get_account_info(const zazu_solana::Pubkey& account,
                                                                           std::string_view encoding = "base64") const;
  // getMultipleAccounts in calls of at most 100 keys; the slot is that of the
  // first call's answer.
  struct Accounts {
    std::uint64_t slot = 0;
    std::vector<std::optional<AccountInfo>> accounts;  // in the order asked; nullopt: no such account
  };
  std::expected<Accounts, std::string> get_multiple_accounts(std::span<const zazu_solana::Pubkey> accounts) const;
  // simulateTransaction of a transaction as it stands (signatures not
  // checked, its own blockhash) with the `accounts` option: the state of the
  // named accounts after it. A failing transaction gives its error text and
  // no states; an answer without the states asked for is an error.
  // With the states after, a node gives the balances before, from the same
  // run (`preBalances`, `preTokenBalances`): the lamports of every account
  // the transaction loads, in its order (static keys, then the writable and
  // the read-only address-table entries), and the token accounts among
  // them. None when the node does not give them.
  struct TokenBalance {
    std::size_t index = 0;  // into the transaction's loaded accounts
    zazu_solana::Pubkey mint;
    zazu_solana::Pubkey owner;
    zazu_solana::Pubkey program;
    std::uint64_t amount = 0;
  };
  struct Simulation {
    std::optional<std::string> error;
    // The chain has processed this very transaction (kAlreadySent).
    bool already_processed = false;
    std::vector<std::optional<AccountInfo>> accounts;  // in the order asked; null in the answer: nullopt
    std::optional<std::vector<std::uint64_t>> pre_balances;
    std::vector<TokenBalance> pre_token_balances;
  };
  std::expected<Simulation, std::string> simulate_with_accounts(const zazu_solana::VersionedTransaction& tx,
                                                                std::span<const zazu_solana::Pubkey> accounts,
                                                                std::uint64_t min_context_slot) const;
  // The newest blockhash and its life, at `at` (none: the client's
  // commitment), from a node at `min_context_slot` at least (0: any): the
  // one read of a blockhash, under the retry rule.
  std::expected<Blockhash, std::string> get_latest_blockhash(std::optional<Commitment> at = std::nullopt,
                                                             std::uint64_t min_context_slot = 0) const;

  // Simulates, then sends and waits for the outcome; `window` is the life
  // of the blockhash the transaction carries, as read with it.
  std::expected<std::string, WalletError> simulate_and_send(const zazu_solana::Transaction& tx, const LandingWindow& window,
                                                            const BeforeSend& before_send = {}) const;
};

template <class T>
std::expected<T, WalletError> SolanaRpc::with_retry(const std::function<std::expected<T, WalletError>()>& attempt) const {
  for (int n = 0;; ++n) {
    auto r = attempt();
    if (r) return r;
    if (!is_transient(r.error().detail) || n == 2) return r;
    std::this_thread::sleep_for(options.retry_base * (1 << n));
  }
}

}  // namespace zazu_wallet::rpc
