#pragma once
// The short-lived key tables: keys (`slks`) and their recorded uses
// (`slk_usage`), converted into the key records of zazu_core.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/slk.hpp"
#include "core/slk_check.hpp"
#include "db/error.hpp"
#include "db/owners.hpp"
#include "db/pool.hpp"
#include "db/rows.hpp"
#include "model/model.hpp"

namespace zazu_db {

// One `slks` row as read (the 24 columns of a key record).
struct SlkRow {
  std::string id;
  std::string token;
  std::string name;
  std::string wallet_ids;  // JSON array of wallet UUID texts
  std::int64_t can_balance = 0;
  std::int64_t can_receive = 0;
  std::int64_t can_send = 0;
  std::int64_t can_sign = 0;
  std::int64_t can_send_tokens = 0;
  std::string allowed_tokens;  // JSON array of mint texts
  std::string denied_tokens;   // JSON array of mint texts
  std::optional<std::string> max_amount_per_tx;
  std::optional<std::string> total_amount;
  std::string amount_used;
  std::string whitelist;          // JSON array of recipient addresses
  std::string token_constraints;  // JSON object: mint to per-mint limits
  std::string valid_from;
  std::string valid_until;
  std::int64_t fallback_to_approval = 0;
  std::int64_t revoked = 0;
  std::optional<std::string> revoked_at;
  std::string created_at;
  std::int64_t can_swap = 0;
  std::optional<std::int64_t> max_slippage_bps;
};

// One `slk_usage` row as read.
struct SlkUsageRow {
  std::string id;
  std::string slk_id;
  std::string timestamp;
  std::string operation;
  std::string wallet_id;
  std::string network;
  std::optional<std::string> amount;
  std::optional<std::string> recipient;
  std::optional<std::string> tx_id;
  std::int64_t success = 0;
  std::optional<std::string> error;
  std::optional<std::string> state;  // 'in_flight', 'success', 'failed', 'unknown'; none in rows from before
  std::optional<std::string> charged_mint;  // the token charged; none for SOL
};

// Where a use stands before it is settled: the state a settlement takes it
// from, and only from (a use settled since is left as it is).
//   InFlight  charged, its outcome not recorded (state 'in_flight')
//   Unknown   sent, whether it landed not known (state 'unknown')
//   Measured  landed (or landed and failed), its SOL cost the measure made
//             before it was signed: the chain had not said what it cost
//   GivenBack sent and given back as never landed (state 'failed', its
//             give-back time kept): watched, should the chain show it after all
enum class UseStands { InFlight, Unknown, Measured, GivenBack };

// How long after its use a use given back as never landed is watched (the
// pass that looks again at outcomes looks that long, service/settle_again.hpp):
// while it is, what it gave back stays out of its key's budgets
// (zazu_core::slk::Held), so that charging it again, should the chain show
// it after all, never takes the key past its limits.
inline constexpr std::chrono::hours kWatchedFor{24 * 7};

// A use whose outcome or cost is still to be settled: what was charged for
// it, and the transaction it sent (when it got that far).
struct InFlightUse {
  std::string usage_id;
  std::string slk_id;
  std::string wallet_id;
  std::string operation;
  std::optional<zazu_core::slk::Movement> movement;  // the amount charged
  zazu_core::slk::Amount cost = 0;                   // the fee and rent charged with it
  std::optional<std::string> signature;              // recorded before it was sent
  std::optional<std::string> blockhash;
  std::optional<zazu_wallet::LandingWindow> window;  // none in rows from before it was kept, or a durable nonce
  // The network it was sent on: the genesis hash its endpoint answered, and
  // that endpoint (none in rows from before they were kept).
  std::optional<std::string> genesis;
  std::optional<std::string> endpoint;
  UseStands stands = UseStands::InFlight;
  bool succeeded = false;  // Measured: it landed without error
  // Its signature belongs to another request, key use or send (two rows
  // with one signature, written by a build before each transaction had one
  // owner): that transaction is not this use's.
  bool owned_elsewhere = false;
};

// Conversions; a refusal is DbError::Parse naming the column, e.g.
// "invalid wallet_ids JSON: ...", "invalid valid_from: ...".
std::expected<zazu_core::slk::Slk, DbError> to_slk(SlkRow row);
std::expected<zazu_core::slk::SlkUsage, DbError> to_slk_usage(SlkUsageRow row);

// Which wallets and contacts a key may see, stored beside the key record.
struct SlkScope {
  std::vector<std::int64_t> visible_address_ids;
  bool all_wallets = false;
  bool all_addresses = false;
};

// Keys read by their token, kept between reads: an agent's every request
// under a key reads its grant, which changes only when the key does. Every
// change an SlkDb that shares this cache makes to a key (made, charged,
// settled, revoked, deleted) empties it once its transaction ended, and a
// read that began before a change is not kept, so a kept grant is the
// stored one. Only grants found are kept, at most kMaxKept of them.
class GrantCache {
 public:
  static constexpr std::size_t kMaxKept = 256;
  // The grant kept for `token`, if any, and the mark a read of the storage
  // begun now gives to `keep`.
  std::shared_ptr<const zazu_core::slk::KeyGrant> find(const std::string& token, std::uint64_t& mark) const;
  // Keeps what a read begun at `mark` found, unless a key changed since.
  void keep(std::string token, const zazu_core::slk::KeyGrant& grant, std::uint64_t mark);
  // A key changed: nothing kept is used again.
  void clear();

 private:
  mutable std::mutex m_;
  std::uint64_t changes_ = 0;
  // Shared, so a lookup copies the grant after the lock is let go.
  std::unordered_map<std::string, std::shared_ptr<const zazu_core::slk::KeyGrant>> kept_;
};

class SlkDb {
 public:
  // Without `grants`, every read goes to the storage.
  explicit SlkDb(Pool pool, std::shared_ptr<GrantCache> grants = {})
      : pool_(std::move(pool)), grants_(std::move(grants)) {}

  // The key whose token is exactly `token`, whatever its validity.
  std::expected<std::optional<zazu_core::slk::Slk>, DbError> get_slk_by_token(std::string_view token) const;
  // Every key, newest created first; one bad row fails the whole list.
  std::expected<Listed<zazu_core::slk::Slk>, DbError> list_slks() const;
  // A key's recorded uses, newest first.
  std::expected<Listed<zazu_core::slk::SlkUsage>, DbError> get_usage_history(std::string_view slk_id) const;

  // The key whose token is exactly `token` with its all-wallets and
  // all-contacts flags (kept in the grant cache, when there is one).
  std::expected<std::optional<zazu_core::slk::KeyGrant>, DbError> get_grant_by_token(std::string_view token) const;

  // Stores a new key and its scope in one transaction: either both are
  // stored or nothing is.
  std::expected<void, DbError> insert_slk_with_scope(const zazu_core::slk::Slk& key, const SlkScope& scope) const;

  // The check and the charge of one request under a key, in one immediate
  // transaction: the key is read again, `use` is checked against it at `now`
  // (validity, scope, permission, limits and what is left of its budgets,
  // what it holds back counted as used: held_back);
  // when it passes, what the request moves is added to the key's used
  // amounts and `usage` is stored (not yet successful). Concurrent requests,
  // in this process or another, are serialised by the transaction, so
  // together they can never pass a budget. The refusal when the key refuses;
  // none when the request may run. A key that no longer exists is refused
  // as not found.
  std::expected<std::optional<zazu_core::slk::SlkValidationError>, DbError> check_and_charge(
      std::string_view slk_id, const zazu_core::slk::KeyUse& use, const zazu_core::slk::SlkUsage& usage,
      zazu_core::slk::UtcTime now) const;

  // check_and_charge for a request that moves money, in the same synced
  // transaction as the claim of its id (take_request_id): an id any request
  // had before charges nothing (`id_used`); else the id is taken, whether
  // the key charges the use or refuses it.
  struct Charge {
    std::optional<zazu_core::slk::SlkValidationError> refusal;
    bool id_used = false;
  };
  std::expected<Charge, DbError> claim_and_charge(std::string_view request_id, std::string_view slk_id,
                                                  const zazu_core::slk::KeyUse& use, const zazu_core::slk::SlkUsage& usage,
                                                  zazu_core::slk::UtcTime now) const;

  // The second charge of a use, once its transaction is built and measured:
  // `cost` (its fee and the rent it pays for others, in 10^-12 SOL) is
  // checked against the key's SOL limits (zazu_core::slk::check_cost, what
  // the key holds back counted as used) and
  // added to its used amount, in one immediate transaction. When the key
  // refuses it, the use is settled as failed with the refusal's text and its
  // `movement` given back, in the same transaction; the refusal is returned.
  std::expected<std::optional<zazu_core::slk::SlkValidationError>, DbError> charge_cost(
      std::string_view slk_id, std::string_view usage_id, const std::optional<zazu_core::slk::Movement>& movement,
      zazu_core::slk::Amount cost) const;

  // The outcome of a charged use: its usage row gets the result and the key
  // what the use came to, in the same transaction. With `refund` (nothing it
  // asked for happened) the amount of `movement` is given back, and with it
  // the `sol_cost` charged with it (fees and rent) unless `cost` says what
  // it came to (a transaction that landed and failed: its fee). `cost`
  // replaces `sol_cost` with what the use cost the wallet beyond its
  // movement as the chain tells it (the difference charged or given back,
  // and kept on its usage row).
  // Given back after it was sent (`watched`), the use keeps on its row what
  // it gave back, which its key holds back while it is watched (held_back);
  // settled from GivenBack, nothing is counted for it before (`sol_cost` is
  // what it holds back, and the fallback of a cost the chain does not say).
  // The use is settled only from the state `from` says (UseStands), in the
  // same transaction: false, nothing changed, when it no longer stands so
  // (settled before, by this run or a concurrent settlement): nothing is
  // given back twice.
  struct Settlement {
    bool success = false;
    std::optional<std::string> tx_id;
    std::optional<std::string> error;
    bool refund = false;
    // Sent, and its fate not known: kept charged, shown as unknown.
    bool unknown = false;
    std::optional<zazu_core::slk::Amount> cost = std::nullopt;
    // Landed, and the chain did not say what it cost: the cost kept is the
    // measure, settled again once the chain says it.
    bool measured = false;
    UseStands from = UseStands::InFlight;
    // Given back after it was sent (`refund` with a transaction that may
    // have left): watched from now on (UseStands::GivenBack). Settled from
    // GivenBack as a success, its movement is charged again.
    bool watched = false;
  };
  std::expected<bool, DbError> settle_use(std::string_view slk_id, std::string_view usage_id,
                                          const std::optional<zazu_core::slk::Movement>& movement,
                                          const Settlement& outcome, zazu_core::slk::Amount sol_cost = 0) const;
  // The signature of a use's transaction, its blockhash, where it can land
  // (none: never judged by block height) and the network it goes to (the
  // genesis hash its endpoint answered and that endpoint; empty: not known),
  // stored (synced) once it is signed and before it is sent: after a crash
  // the chain of that network says what became of it. Stored only as the
  // use's own transaction, in the same transaction as its claim among the
  // owners (zazu_db::SignatureOwner): a signature another request, key use
  // or send owns is not stored.
  std::expected<SignatureRecord, DbError> record_signature(std::string_view usage_id, std::string_view signature,
                                                           std::string_view blockhash,
                                                           const std::optional<zazu_wallet::LandingWindow>& window,
                                                           std::string_view genesis = {},
                                                           std::string_view endpoint = {}) const;
  // What became of the use that ran request `request_id` (none: no use
  // kept it, as in rows from before it was kept): its state
  // ('in_flight', 'success', 'failed', 'refused', 'unknown'), its
  // transaction and its error, and whether it was given back as never
  // landed (it may still land).
  struct UseOfRequest {
    std::string state;
    bool success = false;
    std::optional<std::string> tx_id;
    std::optional<std::string> error;
    bool given_back = false;
  };
  std::expected<std::optional<UseOfRequest>, DbError> use_of_request(std::string_view request_id) const;
  // The uses still in flight (charged, outcome not recorded), oldest first:
  // at start, those an earlier run left behind.
  std::expected<std::vector<InFlightUse>, DbError> in_flight_uses() const;
  // The uses to settle again (unknown, or landed with a measured cost) that
  // sent a transaction, were made after `used_after` and were not looked at
  // since `looked_before`: at most `at_most`, those never looked at first,
  // then the least recently looked at.
  std::expected<std::vector<InFlightUse>, DbError> uses_to_settle_again(zazu_core::slk::UtcTime used_after,
                                                                        zazu_core::slk::UtcTime looked_before,
                                                                        std::size_t at_most) const;
  // The uses given back after they were sent (UseStands::GivenBack), made
  // after `used_after` and not looked at since `looked_before`: at most
  // `at_most`, those never looked at first, then the least recently looked
  // at.
  std::expected<std::vector<InFlightUse>, DbError> uses_given_back(zazu_core::slk::UtcTime used_after,
                                                                   zazu_core::slk::UtcTime looked_before,
                                                                   std::size_t at_most) const;
  // What each key holds back at `now` (by key id; a key that holds nothing
  // is left out): the amounts and costs its uses given back as never landed
  // gave back, while they are watched (made after `now` - kWatchedFor). A
  // use whose signature another owns holds nothing back.
  // With `slk_id`, that key's alone.
  std::expected<std::map<std::string, zazu_core::slk::Held>, DbError> held_back(zazu_core::slk::UtcTime now,
                                                                               std::string_view slk_id = {}) const;
  // Notes that the use was looked at, at `now`, and is still to be settled;
  // with `note`, that is what its error now says (why it is still not known).
  std::expected<void, DbError> mark_looked_at(std::string_view usage_id, zazu_core::slk::UtcTime now,
                                              const std::optional<std::string>& note = std::nullopt) const;

  // Removes a key and (by the cascade) its usage rows; a missing key is no error.
  std::expected<void, DbError> delete_slk(std::string_view slk_id) const;
  // Marks a key revoked at `revoked_at` (RFC 3339 text); a missing key is no error.
  std::expected<void, DbError> revoke_slk(std::string_view slk_id, std::string_view revoked_at) const;

 private:
  // Empties the grant cache when the write it guards ends (declared before
  // the write's transaction, it ends after it).
  struct KeyChange {
    const SlkDb& keys;
    ~KeyChange() {
      if (keys.grants_) keys.grants_->clear();
    }
  };
  Pool pool_;
  std::shared_ptr<GrantCache> grants_;
};

}  // namespace zazu_db
