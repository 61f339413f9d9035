// The state's operations on contacts, agent requests, keys, settings and the
// relay members of the settings.
#include <type_traits>

#include "base/time.hpp"
#include "base/utf8.hpp"
#include "config/dirs.hpp"
#include "config/settings.hpp"
#include "service/listed.hpp"
#include "service/service.hpp"
#include "service/texts.hpp"

namespace zazu_service {

namespace t = texts;

// ---------------------------------------------------------------- chain records

ChainRecords ServiceState::chain_records() const { return ChainRecords(wallet_db, transaction_db); }

// The write's result is dropped on purpose by the cast, so a balance that could not be stored
// raises nothing here and the caller is not told.
void ChainRecords::save_balance(std::string_view wallet_id, std::uint64_t lamports, zazu_base::UtcTime read_at,
                                const std::string& network) const {
  (void)wallets_.update_balance(wallet_id, lamports, read_at, network);
}

// The store answers on two levels: the outer result fails on a database error, the inner optional
// is empty when it has no balance to give. Both become nullopt here, so a caller cannot tell a
// failed read from an absent balance.
std::optional<zazu_db::StoredBalance> ChainRecords::stored_balance(std::string_view wallet_id) const {
  auto stored = wallets_.stored_balance(wallet_id);
  return stored ? *stored : std::nullopt;
}

// ---------------------------------------------------------------- contacts

Result<std::vector<zazu_db::AddressBookRow>> ServiceState::list_contacts() const {
  auto rows = address_book_db.list_all();
  if (!rows) return storage(t::kFailedToListContacts + rows.error().text());
  // The rows are moved out of the local result, which spares a copy of the whole list.
  return std::move(*rows);
}

// A value means refusal and carries the text to show; nullopt means the name may be used. Adding
// and updating both ask this first, with the name as it was given, before the text is cut to its
// limits and before the database is touched.
std::optional<std::string> contact_name_refusal(std::string_view name) {
  if (zazu_solana::reads_as_address(name)) return std::string(t::kContactNameIsAddress);
  return std::nullopt;
}

namespace {
// Builds the row that adding and updating both write, each text passed through outside_text with
// the limit of its own field. The id and the creation time are not set here; add_contact fills
// them in.
zazu_db::AddressBookRow safe_contact(std::string_view name, std::string_view address, std::string_view network,
                                     const std::optional<std::string>& memo) {
  zazu_db::AddressBookRow c;
  c.name = zazu_base::outside_text(name, zazu_base::kMaxNameChars);
  c.address = zazu_base::outside_text(address, zazu_base::kMaxFieldChars);
  c.network = zazu_base::outside_text(network, zazu_base::kMaxFieldChars);
  // An absent memo stays absent and does not turn into an empty text.
  if (memo) c.memo = zazu_base::outside_text(*memo, zazu_base::kMaxMemoChars);
  return c;
}
}  // namespace

// Returns the contact as it was stored, with the limited texts, the new id and the creation time,
// so the caller should show this row and not its own arguments.
Result<zazu_db::AddressBookRow> ServiceState::add_contact(std::string_view name, std::string_view address,
                                                          std::string_view network,
                                                          const std::optional<std::string>& memo) const {
  if (auto why = contact_name_refusal(name)) return invalid_input(std::move(*why));
  zazu_db::AddressBookRow c = safe_contact(name, address, network, memo);
  c.created_at = zazu_base::utc_now().seconds;
  auto id = address_book_db.add(c.name, c.address, c.network, c.memo, c.created_at);
  // Must come before the general check below: a uniqueness violation is also a failed insert, but
  // it is answered as the user's input to correct, naming the address as written to the row, and
  // not as a storage failure.
  if (!id && id.error().unique_violation()) return invalid_input(t::kContactAddressTaken + c.address);
  if (!id) return storage(t::kFailedToAddContact + id.error().text());
  c.id = *id;
  return c;
}

// Ends in one of four ways: a refused name or a taken address is invalid input, a database failure
// is a storage error, an id without a contact is not found, and anything else is success. The
// creation time is not passed on to the store.
Result<void> ServiceState::update_contact(std::int64_t id, std::string_view name, std::string_view address,
                                          std::string_view network, const std::optional<std::string>& memo) const {
  if (auto why = contact_name_refusal(name)) return invalid_input(std::move(*why));
  const zazu_db::AddressBookRow c = safe_contact(name, address, network, memo);
  auto r = address_book_db.update(id, c.name, c.address, c.network, c.memo);
  if (!r && r.error().unique_violation()) return invalid_input(t::kContactAddressTaken + c.address);
  if (!r) return storage(t::kFailedToUpdateContact + r.error().text());
  // The statement itself worked but changed no row. The outer check has to come first, since a
  // failed result holds no value to read.
  if (!*r) return not_found(t::kContactNoLongerExists);
  return {};
}

// Deleting is not silently repeatable: a second call with the same id finds no row and is answered
// with not found, not with success.
Result<void> ServiceState::delete_contact(std::int64_t id) const {
  auto r = address_book_db.remove(id);
  if (!r) return storage(t::kFailedToDeleteContact + r.error().text());
  if (!*r) return not_found(t::kContactAlreadyDeleted);
  return {};
}

// ---------------------------------------------------------------- agent requests

Result<std::vector<zazu_db::StoredRequest>> ServiceState::list_requests() const {
  auto rows = request_db.list_requests();
  if (!rows) return storage(t::kFailedToListRequests + rows.error().text());
  return readable(std::move(*rows), "request");
}

// Unlike delete_contact, success here says only that the database raised no error; whether a row
// was there is not looked at.
Result<void> ServiceState::delete_request(std::string_view id) const {
  if (auto r = request_db.delete_request(id); !r) return storage(t::kFailedToDeleteRequest + r.error().text());
  return {};
}

// Callers have two things to check: an error means the store failed, while the bool inside a
// success is the store's own answer to the insert and passes through unchanged.
Result<bool> ServiceState::record_request(std::string_view id, std::string_view action, std::string_view description,
                                          const zazu_db::RequestFacts& facts) const {
  auto stored = request_db.insert_request(id, action, description, facts);
  if (!stored) return storage(t::kFailedToStoreRequest + stored.error().text());
  return *stored;
}

// Three answers are possible: a storage error, a success holding nothing, and a success holding
// the store's IdHold.
Result<std::optional<zazu_db::RequestDb::IdHold>> ServiceState::hold_request_id(std::string_view id) const {
  auto held = request_db.hold_request_id(id);
  if (!held) return storage(t::kFailedToStoreRequest + held.error().text());
  return std::move(*held);
}

Result<bool> ServiceState::record_claimed_request(std::string_view id, std::string_view action,
                                                  std::string_view description,
                                                  const zazu_db::RequestFacts& facts) const {
  auto stored = request_db.insert_claimed_request(id, action, description, facts);
  if (!stored) return storage(t::kFailedToStoreRequest + stored.error().text());
  return *stored;
}

// Approval and denial are the same status update; approve picks the status written and, on
// failure, the matching prefix of the error.
Result<void> ServiceState::decide_request(std::string_view id, bool approve) const {
  const auto status = approve ? zazu_wallet::RequestStatus::Approved : zazu_wallet::RequestStatus::Denied;
  if (auto r = request_db.update_status(id, status); !r)
    return storage((approve ? t::kFailedToApproveRequest : t::kFailedToDenyRequest) + r.error().text());
  return {};
}

Result<bool> ServiceState::ask_request_again(std::string_view id, std::string_view description) const {
  auto r = request_db.ask_again(id, description);
  if (!r) return storage(t::kFailedToAskAgain + r.error().text());
  return *r;
}

// Writes the same Denied status as decide_request with approve false, but a failure carries the
// database's text alone, without a prefix.
Result<void> ServiceState::refuse_request(std::string_view id) const {
  if (auto r = request_db.update_status(id, zazu_wallet::RequestStatus::Denied); !r) return storage(r.error().text());
  return {};
}

Result<void> ServiceState::record_outcome(std::string_view id, zazu_db::RequestOutcome outcome,
                                          const std::optional<std::string>& reason,
                                          const std::optional<std::string>& signature) const {
  if (auto r = request_db.record_outcome(id, outcome, reason, signature); !r)
    return storage(t::kFailedToRecordOutcome + r.error().text());
  return {};
}

// No interrupted request is left out for want of a target: one without a wallet, or whose wallet
// gives no chain target, is listed with an empty one. Three rows of which one cannot be resolved
// still give three entries.
Result<std::vector<ServiceState::InterruptedRequest>> ServiceState::interrupted_requests() const {
  auto rows = request_db.interrupted_requests();
  if (!rows) return storage(t::kFailedToListRequests + rows.error().text());
  std::vector<InterruptedRequest> out;
  for (auto& r : *rows) {
    std::optional<ChainTarget> target;
    if (r.wallet_id)
      if (auto found = chain_target(*r.wallet_id)) target = std::move(*found);
    // The row is moved only now, after its wallet id was read for the lookup above.
    out.push_back({std::move(r), std::move(target)});
  }
  return out;
}

// ---------------------------------------------------------------- keys

namespace {
// Storage errors: the key operations' texts as they are, the store's with a prefix.
template <class T>
Result<T> stored(std::expected<T, std::string> r) {
  if (!r) return storage(std::move(r.error()));
  // A void result has no value to move out, so that branch must be discarded at compile time for
  // the template to serve both kinds.
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}
// The error type of the argument chooses between the two overloads. A call that gives a prefix can
// only mean this one, as the other takes a single argument.
template <class T>
Result<T> stored(std::expected<T, zazu_db::DbError> r, const char* prefix = "") {
  if (!r) return storage(prefix + r.error().text());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}
}  // namespace

Result<zazu_core::slk::Slk> ServiceState::create_key(const slk_ops::CreateSlkParams& params) const {
  return stored(slk_ops::create_slk(key_store(), params));
}

Result<std::vector<zazu_core::slk::Slk>> ServiceState::list_keys() const {
  return stored(slk_ops::list_slks(key_store()));
}

Result<std::vector<zazu_core::slk::SlkUsage>> ServiceState::key_usage(std::string_view id) const {
  return stored(slk_ops::get_slk_usage_history(key_store(), id));
}

Result<void> ServiceState::revoke_key(std::string_view id) const {
  return stored(slk_ops::revoke_slk(key_store(), id));
}

Result<void> ServiceState::delete_key(std::string_view id) const {
  return stored(slk_ops::delete_slk(key_store(), id));
}

// The current time is read at each call, so the answer holds for that moment and should not be
// kept for later.
Result<std::map<std::string, zazu_core::slk::Held>> ServiceState::keys_held(std::string_view id) const {
  return stored(key_store().held_back(zazu_base::utc_now(), id), t::kFailedToLookUpKey);
}

// An empty optional inside a success is a lookup that worked and found no key; only a failed
// lookup is an error.
Result<std::optional<zazu_core::slk::Slk>> ServiceState::key_by_token(std::string_view token) const {
  return stored(key_store().get_slk_by_token(token), t::kFailedToLookUpKey);
}

Result<std::optional<zazu_core::slk::KeyGrant>> ServiceState::grant_by_token(std::string_view token) const {
  return stored(key_store().get_grant_by_token(token), t::kKeyLookupFailed);
}

// A success is not yet a charge: the optional inside it holds the reason when the key's check
// refused the use, and is empty when there was no objection. A caller that tests only for an error
// would take a refusal for a charge.
Result<std::optional<zazu_core::slk::SlkValidationError>> ServiceState::charge_key(
    std::string_view key_id, const zazu_core::slk::KeyUse& use, const zazu_core::slk::SlkUsage& usage) const {
  return stored(key_store().check_and_charge(key_id, use, usage, zazu_base::utc_now()),
                t::kFailedToCharge);
}

Result<void> ServiceState::settle_key_use(std::string_view key_id, std::string_view usage_id,
                                          const std::optional<zazu_core::slk::Movement>& movement,
                                          const zazu_db::SlkDb::Settlement& outcome, zazu_core::slk::Amount sol_cost) const {
  // A use settled before is left as it was.
  auto settled = key_store().settle_use(key_id, usage_id, movement, outcome, sol_cost);
  // Only a failure is passed on; what the store says beyond that is dropped, so settling a use
  // twice counts as success.
  if (!settled) return storage(settled.error().text());
  return {};
}

Result<std::vector<ServiceState::InterruptedUse>> ServiceState::interrupted_key_uses() const {
  auto uses = key_store().in_flight_uses();
  if (!uses) return storage(t::kKeyLookupFailed + uses.error().text());
  std::vector<InterruptedUse> out;
  for (auto& u : *uses) {
    // Looked up before the use is moved into the list, because the wallet id belongs to it. A
    // failed lookup leaves the target empty and keeps the use.
    auto target = chain_target(u.wallet_id);
    out.push_back({std::move(u), target ? std::optional<ChainTarget>(std::move(*target)) : std::nullopt});
  }
  return out;
}

// ---------------------------------------------------------------- settings

// Theme and log level under their capitalised names; the relay members and
// the terminal UI's key mode are not part of the view.
zazu_proto::SettingsView ServiceState::settings_view() const {
  const auto& st = config.settings;
  const auto& o = config.wallet.solana.overrides;
  zazu_proto::SettingsView v;
  v.theme = std::string(zazu_config::settings::debug_name(st.theme));
  v.log_level = std::string(zazu_config::settings::debug_name(st.log_level));
  v.log_to_file = st.log_to_file;
  v.log_file_path = st.log_file_path ? std::optional<std::string>(st.log_file_path->string()) : std::nullopt;
  v.log_max_size_mb = st.log_max_size_mb;
  v.max_log_entries = st.max_log_entries;
  v.show_dashboard_animation = st.show_dashboard_animation;
  v.hide_balance = st.hide_balance;
  // These three are the overrides as configured, while cluster_rpc_urls below holds the address
  // each network resolves to.
  v.devnet_rpc_url = o.devnet_rpc_url;
  v.testnet_rpc_url = o.testnet_rpc_url;
  v.mainnet_rpc_url = o.mainnet_rpc_url;
  using zazu_config::SolanaNetwork;
  auto& urls = v.cluster_rpc_urls.emplace();
  // Custom has no override field above, so its address appears in this map alone. The map ends
  // with one entry for each of the four networks, under the network's text name.
  for (auto n : {SolanaNetwork::Devnet, SolanaNetwork::Testnet, SolanaNetwork::Mainnet, SolanaNetwork::Custom}) {
    const std::string name(zazu_config::wallet::to_text(n));
    urls.emplace(name, zazu_config::wallet::resolve_wallet_network(config.wallet.solana, name, std::nullopt, geneses).rpc_url);
  }
  return v;
}

Result<void> ServiceState::update_settings(std::string_view settings_json) {
  return settings_ops::update_settings(config, config_db, settings_json);
}

Result<void> ServiceState::update_rpc_overrides(const settings_ops::RpcOverrides& overrides) {
  return settings_ops::update_rpc_overrides(config, config_db, overrides);
}

// Gives the path whether or not logging to a file is on; user_log_to_write is the one to ask
// before writing, as it gives nothing while log_to_file is off.
std::optional<std::filesystem::path> ServiceState::user_log_path() const {
  return zazu_config::dirs::user_log_file(config.settings.log_file_path, std::nullopt);
}

std::optional<std::filesystem::path> ServiceState::user_log_to_write() const {
  if (!config.settings.log_to_file) return std::nullopt;
  return user_log_path();
}

// ---------------------------------------------------------------- relay

std::string ServiceState::relay_base() const { return relay_ops::base_address(config.settings); }

// Carries the enabled flag and the code but not the relay secret, which saved_relay hands out.
ServiceState::RelayView ServiceState::relay_view() const {
  return RelayView{config.settings.relay_enabled, config.settings.relay_code};
}

// Nothing is returned unless the settings yield a relay URL. A URL without a stored secret still
// counts as saved, its secret given as an empty text.
std::optional<ServiceState::SavedRelay> ServiceState::saved_relay() const {
  auto url = relay_ops::saved_ws_url(config.settings);
  if (!url) return std::nullopt;
  return SavedRelay{std::move(*url), config.settings.relay_secret.value_or("")};
}

Result<void> ServiceState::record_relay_registration(const relay_ops::Registration& registration) {
  // The settings in memory change first because store_settings is given that same config; in the
  // other order the old relay members would be written. A failed store is returned as an error,
  // and nothing here takes the change in memory back.
  relay_ops::apply_registration(config.settings, registration);
  return stored(settings_ops::store_settings(config, config_db));
}

Result<void> ServiceState::record_relay_unregistration() {
  // Same order as for a registration: the members are changed in memory, then the whole config is
  // handed to be stored.
  relay_ops::apply_unregistration(config.settings);
  return stored(settings_ops::store_settings(config, config_db));
}

}  // namespace zazu_service
