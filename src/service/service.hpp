#pragma once
// The daemon's shared state and the wallet operations on it. One
// ServiceState exists per daemon process; the daemon keeps it behind one
// asynchronous reader-writer lock (base/rwlock.hpp) and every operation
// here is called by a task that holds that lock (read or write, as noted).
//
// Operations are plain blocking functions that talk to SQLite; the daemon
// runs them on its blocking pool while it holds the lock. The operations that
// talk to the chain are in service/chain.hpp: what they need is copied out
// under the lock, and they run without it. Each returns its value or the
// service's error (a kind and the user-visible text; service/error.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "config/config.hpp"
#include "service/error.hpp"
#include "service/relay_ops.hpp"
#include "service/settings_ops.hpp"
#include "service/slk_ops.hpp"
#include "db/config.hpp"
#include "db/history.hpp"
#include "db/requests.hpp"
#include "db/slk.hpp"
#include "db/wallet.hpp"
#include "wallet/keygen.hpp"
#include "proto/answers.hpp"
#include "solana/keys.hpp"
#include "wallet/crypto.hpp"
#include "wallet/rpc.hpp"
#include "model/model.hpp"

namespace zazu_service {

using Text = Result<std::string>;

// Decrypted secrets of one wallet, kept for a limited time. Wiped when the
// entry is dropped.
struct UnlockedWallet {
  zazu_wallet::WalletSecrets secrets;
  std::chrono::steady_clock::time_point unlocked_at;
  std::uint64_t timeout_secs = 0;
};

// An entry counts as unlocked while its timeout is not 0 and fewer whole
// seconds than the timeout have passed since the unlock.
bool counts_as_unlocked(const UnlockedWallet& entry, std::chrono::steady_clock::time_point now);

struct SwapSetup;
class ChainRecords;

// The network a figure read from the chain belongs to, as it is stored
// with the figure: the cluster's name ("devnet", "testnet", "mainnet") for
// the named clusters, whichever endpoint serves them; for a custom cluster
// "custom " and its endpoint (two custom endpoints are two networks). A
// stored balance or history row of another network is never answered as
// this one's.
std::string network_key(const zazu_config::WalletNetwork& network);

// A wallet's SOL balance as the daemon can tell it.
struct BalanceReading {
  std::uint64_t lamports = 0;  // 0 when `unknown`
  std::optional<zazu_base::UtcTime> read_at;  // when it was read from the chain; none: not known
  bool stale = false;                         // the chain could not be asked: the stored figure
  // No figure of the wallet's network was ever read (or kept): the balance
  // is not known, and `lamports` says nothing.
  bool unknown = false;
  // The figure was read before the daemon last sent a transaction the
  // wallet signed: it may no longer hold.
  bool outdated = false;
};
// The stored figure of `network` as a reading (stale): unknown when none is
// stored for that network.
// Why a contact cannot have this name, if so: it reads as a Solana address
// (zazu_solana::reads_as_address), and typed text that reads as one is that
// address, never a contact's name. Every path that names a contact (adds it
// or renames it) asks this before it stores or asks a human anything.
std::optional<std::string> contact_name_refusal(std::string_view name);

BalanceReading stored_reading(const std::optional<zazu_db::StoredBalance>& stored, std::string_view network);

// The daemon's state: its stores, its configuration and the unlocked
// wallets, reached only through the operations below.
class ServiceState {
 public:
  static ServiceState create(zazu_config::Config config, zazu_db::RequestDb request_db, std::string device_name);

  // ---- start-up values (set once, before any command; read without the lock)

  const std::string& device_name() const { return device_name_; }
  // Base URLs of the swap aggregators in place of the public services (empty
  // keeps the defaults).
  void set_swap_urls(std::string jupiter_url, std::string raydium_url);
  // How the chain calls of the wallets' endpoints wait (their time limits,
  // the pause between two status queries while a sent transaction is
  // awaited): the production values unless a test shortens them.
  void set_rpc_options(zazu_wallet::rpc::RpcOptions options);
  // The stores a chain operation writes its results to, used without the
  // lock (service/chain.hpp).
  ChainRecords chain_records() const;

  // ---- wallet records and lifecycle (read lock)

  // Every wallet, newest first. A row that cannot be read is logged and left
  // out; the readable ones are still listed.
  Result<std::vector<zazu_wallet::Wallet>> list_wallets() const;

  // The one wallet a reference names. An empty reference matches nothing; a
  // whole id matches its wallet; otherwise the wallets whose name equals the
  // text exactly or whose id begins with it: exactly one is the answer, none
  // is NotFound, more than one is Ambiguous.
  enum class Lookup { Found, NotFound, Ambiguous };
  struct FindResult {
    Lookup lookup = Lookup::NotFound;
    zazu_wallet::Wallet wallet;
  };
  Result<FindResult> find_wallet(std::string_view reference) const;

  Result<zazu_wallet::Wallet> create_wallet(const std::string& name, std::string_view password,
                                            zazu_wallet::Network network) const;
  // The key is derived along `derivation` for `account` (BIP44 account 0 unless asked).
  Result<zazu_wallet::Wallet> import_wallet(const std::string& name, std::string_view seed_phrase,
                                            std::string_view password, zazu_wallet::Network network,
                                            zazu_wallet::keygen::DerivationType derivation =
                                                zazu_wallet::keygen::DerivationType::Bip44,
                                            std::uint32_t account = 0) const;
  Result<zazu_wallet::Wallet> import_wallet_from_private_key(const std::string& name, std::string_view private_key,
                                                             std::string_view password,
                                                             zazu_wallet::Network network) const;
  // Needs the write lock: the wallet's unlocked secrets are wiped as well.
  Result<void> delete_wallet(const std::string& id);
  // A name as typed: refused when it holds a control character (NUL among
  // them); bidi and invisible characters are stored replaced, and a name
  // longer than 100 characters cut, as text from outside is.
  Result<void> rename_wallet(const std::string& id, const std::string& name) const;
  Result<void> update_wallet_settings(const std::string& id, const std::optional<std::string>& cluster,
                                      const std::optional<std::string>& rpc_url,
                                      std::optional<std::uint64_t> auto_refresh_secs) const;
  Result<void> pin_wallet(const std::string& id, bool pinned) const;
  // The stored balance of each wallet as its network's reading (stale), in
  // the order given; unknown for a wallet whose network has none stored.
  std::vector<BalanceReading> stored_readings(const std::vector<zazu_wallet::Wallet>& wallets) const;

  // ---- start-up (before any command)

  // Stored figures from before networks were kept (history rows, stored
  // balances) are given to each wallet's network of this moment; anything
  // older than the oldest such row is left to be read from the chain.
  // `observe` hears of the rows as they are given.
  void assign_stored_networks(const zazu_db::StepObserver& observe = {}) const;
  // The wallets whose stored balance is older than the last transaction the
  // daemon sent for them (a run that stopped before reading it again).
  std::vector<std::string> balances_to_read_again() const;

  // ---- unlocking and secrets

  // Write lock. Returns the time-out (seconds) the unlock was given.
  Result<std::uint64_t> unlock_wallet(const std::string& id, std::string_view password);
  // Write lock. A wallet stored without a password has nothing to ask:
  // when the daemon holds it locked (as after every start) it is unlocked
  // with the empty password, as the front ends do before their own sends.
  // True when the wallet is unlocked afterwards; a wallet with a password
  // or key file is left as it is.
  Result<bool> unlock_if_cleartext(const std::string& id);
  bool is_wallet_unlocked(const std::string& id) const;
  const zazu_wallet::WalletSecrets* get_wallet_secrets(const std::string& id) const;
  struct ExportedSeed {
    zazu_base::SecretString seed_phrase;
    zazu_base::SecretBytes private_key;
  };
  Result<ExportedSeed> export_wallet_seed(const std::string& id, std::string_view password) const;
  // Write lock: the wallet's unlocked secrets are wiped on success, so the
  // wallet must be unlocked again under its new protection.
  Result<void> change_wallet_protection(const std::string& id, std::string_view old_password,
                                        std::string_view new_password, std::string_view level,
                                        const std::optional<std::string>& key_file_path);
  // Write lock: drops (and wipes) entries whose time is up; returns how many.
  std::size_t purge_expired_unlocks();

  struct Endpoint {
    std::string url;
    std::string label;
    zazu_wallet::rpc::RpcOptions options = {};
  };
  Endpoint resolve_wallet_rpc(const zazu_wallet::Wallet& wallet) const;
  // The wallet's network as the daemon uses it (zazu_config's one rule):
  // what its answers carry and its endpoint, explorer links and dapp chain
  // id are built on.
  zazu_config::WalletNetwork wallet_network(const zazu_wallet::Wallet& wallet) const;
  // The explorer link of a transaction sent on the network of `genesis`
  // through `endpoint` (zazu_config's explorer_tx_template_of_send).
  std::string explorer_tx_template_of_send(std::string_view genesis, std::string_view endpoint) const;
  // The endpoints whose network is learned from their genesis hash (every
  // wallet's that is not a public cluster's), each once: all of them, or
  // only those not known yet (never read, or unreadable); with `wallet_id`,
  // that wallet's alone.
  std::vector<Endpoint> endpoints_to_learn(bool all, const std::string& wallet_id = {}) const;
  // Write lock: what an endpoint's genesis hash says, as just read. True
  // when that changes what is known of its network (another network, or
  // known where it was not, or the reverse).
  bool record_genesis(const std::string& url, zazu_config::wallet::EndpointGenesis genesis);
  // The wallets whose endpoint is `url`.
  std::vector<std::string> wallets_on_endpoint(std::string_view url) const;
  // What a chain operation needs, copied out under the lock and used
  // without it (service/chain.hpp): the wallet and its endpoint; for a
  // signing operation its key pair too (Locked when the wallet is locked),
  // and an endpoint that sends only to the wallet's network (its chain id as
  // the expected chain, when it is known) and records, before any
  // transaction it signs is sent, that the wallet's money moved (a stored
  // balance read before is marked as such until it is read again).
  struct ChainTarget {
    zazu_wallet::Wallet wallet;
    Endpoint endpoint;
    // network_key of the wallet's network: what is read is stored under it.
    std::string network;
  };
  Result<ChainTarget> chain_target(const std::string& id) const;
  // The same for a wallet already read under this lock.
  ChainTarget chain_target(zazu_wallet::Wallet wallet) const;
  struct Signer {
    zazu_wallet::Wallet wallet;
    Endpoint endpoint;
    zazu_solana::Keypair keypair;
  };
  Result<Signer> signer(const std::string& id) const;
  Result<Signer> signer(zazu_wallet::Wallet wallet) const;

  // ---- contacts (read lock: the store serialises itself)

  Result<std::vector<zazu_db::AddressBookRow>> list_contacts() const;
  // Contacts are stored with their texts made safe to show (controls and
  // invisible characters replaced, names and memos cut at the documented
  // lengths): they come from agents too. The contact as stored, with the id
  // it was given. A name that reads as a Solana address is refused
  // (contact_name_refusal).
  Result<zazu_db::AddressBookRow> add_contact(std::string_view name, std::string_view address,
                                              std::string_view network, const std::optional<std::string>& memo) const;
  Result<void> update_contact(std::int64_t id, std::string_view name, std::string_view address,
                              std::string_view network, const std::optional<std::string>& memo) const;
  Result<void> delete_contact(std::int64_t id) const;

  // ---- agent requests (read lock: the store serialises itself)

  Result<std::vector<zazu_db::StoredRequest>> list_requests() const;
  Result<void> delete_request(std::string_view id) const;
  // Stores a new pending request with what it carries; false when one with
  // this id exists.
  Result<bool> record_request(std::string_view id, std::string_view action, std::string_view description,
                              const zazu_db::RequestFacts& facts = {}) const;
  // Holds a request id for a request that runs at once (under a key) while
  // it runs, then stores it: none when a request ever had it or holds it now
  // (zazu_db::RequestDb::hold_request_id). A bounded read.
  Result<std::optional<zazu_db::RequestDb::IdHold>> hold_request_id(std::string_view id) const;
  // Stores a pending request whose id is held (hold_request_id); false when
  // a row with this id exists.
  Result<bool> record_claimed_request(std::string_view id, std::string_view action, std::string_view description,
                                      const zazu_db::RequestFacts& facts = {}) const;
  // The human's decision on a request.
  Result<void> decide_request(std::string_view id, bool approve) const;
  // An approved request that ran nothing, back to pending with
  // `description` (its human is asked again); false when it is not such a
  // request.
  Result<bool> ask_request_again(std::string_view id, std::string_view description) const;
  // A request refused without a decision (a duplicate, a time-out); the
  // error's text is the store's own.
  Result<void> refuse_request(std::string_view id) const;
  // Keeps what a decided request ended in on its row (db/requests.hpp);
  // Expired also marks it denied. A request without a row is no error.
  Result<void> record_outcome(std::string_view id, zazu_db::RequestOutcome outcome,
                              const std::optional<std::string>& reason,
                              const std::optional<std::string>& signature = std::nullopt) const;

  // The requests table, to be used without the lock (it serialises itself):
  // an approved request records the transaction it signed before sending it.
  zazu_db::RequestDb request_store() const { return request_db; }
  // The approved requests an earlier run left without an outcome, each with
  // the endpoint of the wallet that signed its transaction (none when it
  // recorded none, or the wallet is gone).
  struct InterruptedRequest {
    zazu_db::InterruptedRequest request;
    std::optional<ChainTarget> target;
  };
  Result<std::vector<InterruptedRequest>> interrupted_requests() const;

  // ---- short-lived keys (read lock; revoke and delete under the write lock)
  // Errors are Storage with the texts of service/slk_ops.hpp.

  Result<zazu_core::slk::Slk> create_key(const slk_ops::CreateSlkParams& params) const;
  Result<std::vector<zazu_core::slk::Slk>> list_keys() const;
  Result<std::vector<zazu_core::slk::SlkUsage>> key_usage(std::string_view id) const;
  Result<void> revoke_key(std::string_view id) const;
  Result<void> delete_key(std::string_view id) const;
  // What each key holds back now (zazu_db::SlkDb::held_back): by key id,
  // those that hold something; with `id`, that key's alone.
  Result<std::map<std::string, zazu_core::slk::Held>> keys_held(std::string_view id = {}) const;
  // The key whose token is exactly `token`, whatever its validity.
  Result<std::optional<zazu_core::slk::Slk>> key_by_token(std::string_view token) const;
  // The same with its wallets' scope, for an agent's request.
  Result<std::optional<zazu_core::slk::KeyGrant>> grant_by_token(std::string_view token) const;
  // Checks a use against the key and charges it (zazu_db::SlkDb::check_and_charge):
  // the refusal when the key refuses.
  Result<std::optional<zazu_core::slk::SlkValidationError>> charge_key(std::string_view key_id,
                                                                       const zazu_core::slk::KeyUse& use,
                                                                       const zazu_core::slk::SlkUsage& usage) const;
  // Records the outcome of a charged use, giving back its movement and its
  // `sol_cost` when it is refunded; the error's text is the store's own.
  Result<void> settle_key_use(std::string_view key_id, std::string_view usage_id,
                              const std::optional<zazu_core::slk::Movement>& movement,
                              const zazu_db::SlkDb::Settlement& outcome, zazu_core::slk::Amount sol_cost = 0) const;

  // The key tables, to be used without the lock (they serialise
  // themselves): for a spend under a key (service/key_spend.hpp).
  zazu_db::SlkDb key_store() const { return request_db.keys(); }
  // The key uses an earlier run left in flight, each with its wallet's
  // endpoint (none when the wallet is gone).
  struct InterruptedUse {
    zazu_db::InFlightUse use;
    std::optional<ChainTarget> target;
  };
  Result<std::vector<InterruptedUse>> interrupted_key_uses() const;

  // ---- settings (read lock to read, write lock to change)

  zazu_proto::SettingsView settings_view() const;
  // Errors as settings_ops::update_settings / update_rpc_overrides.
  Result<void> update_settings(std::string_view settings_json);
  Result<void> update_rpc_overrides(const settings_ops::RpcOverrides& overrides);
  // The user log by the front ends' one rule (the settings' log file, else
  // the data directory's, else this user's private directory under /tmp);
  // none when there is none to be had.
  std::optional<std::filesystem::path> user_log_path() const;
  // Where the daemon writes its own lines of the user log: the user log
  // while the settings have file logging on, else none.
  std::optional<std::filesystem::path> user_log_to_write() const;

  // ---- relay settings

  // The relay service's base address (the settings' or the default).
  std::string relay_base() const;
  struct RelayView {
    bool enabled = false;
    std::optional<std::string> code;
  };
  RelayView relay_view() const;
  // Where to connect at start: only when the relay is wanted and a secret is
  // saved.
  struct SavedRelay {
    std::string ws_url;
    std::string secret;
  };
  std::optional<SavedRelay> saved_relay() const;
  // Write lock: records a registration (or its end) in the settings and
  // stores them. A store that fails keeps the new values in memory; the
  // error's text is the store's own.
  Result<void> record_relay_registration(const relay_ops::Registration& registration);
  Result<void> record_relay_unregistration();

 private:
  ServiceState(zazu_db::RequestDb request_db, zazu_config::Config config, std::string device_name);
  friend SwapSetup swap_setup(const ServiceState& s);

  zazu_db::RequestDb request_db;
  zazu_db::WalletDb wallet_db;
  zazu_db::ConfigDb config_db;
  zazu_db::TransactionDb transaction_db;
  zazu_db::AddressBookDb address_book_db;
  zazu_config::Config config;
  std::string device_name_;
  std::unordered_map<std::string, UnlockedWallet> unlocked_wallets;
  std::string jupiter_url;
  std::string raydium_url;
  zazu_wallet::rpc::RpcOptions rpc_options;
  // What the endpoints' genesis hashes say, by URL.
  zazu_config::wallet::EndpointGeneses geneses;

  Result<zazu_wallet::Wallet> wallet_by_id(const std::string& id) const;
  Result<zazu_wallet::Wallet> store_new_wallet(const std::string& name, std::string_view password,
                                               zazu_wallet::Network network,
                                               zazu_wallet::WalletSecrets secrets, std::string address) const;
};

// The two records a chain read leaves behind, written without the lock (the
// stores serialise themselves): a wallet's fresh balance and the stored
// history. Copied out of the state with `chain_records()`.
class ChainRecords {
 public:
  // A balance read on `network`. A failed store is ignored: the balance is
  // read again next time.
  void save_balance(std::string_view wallet_id, std::uint64_t lamports, zazu_base::UtcTime read_at,
                    const std::string& network) const;
  // What is stored of the wallet's balance; none when nothing can be read.
  std::optional<zazu_db::StoredBalance> stored_balance(std::string_view wallet_id) const;
  // The wallet's stored history on a network (db/history.hpp).
  const zazu_db::TransactionDb& history() const { return transactions_; }

 private:
  friend class ServiceState;
  ChainRecords(zazu_db::WalletDb wallets, zazu_db::TransactionDb transactions)
      : wallets_(std::move(wallets)), transactions_(std::move(transactions)) {}
  zazu_db::WalletDb wallets_;
  zazu_db::TransactionDb transactions_;
};

// "1.500000000": lamports / 10^9 with exactly nine fraction digits, exact.
std::string sol_amount_text(std::uint64_t lamports);

}  // namespace zazu_service
