/*
 * Serves the commands on SLK keys: create, list, show, usage, revoke and delete. Small converters
 * stand between the wire types and the service's types, and the handlers chain them with service
 * calls, returning the first error they meet. What a key holds back comes from a separate query
 * and is added to an answer already built from the key. Showing a key accepts the beginning of its
 * id and usage falls back to it, while revoke and delete take a whole UUID only.
 */
#include "daemon/handlers/keys.hpp"

#include "base/time.hpp"
#include "db/convert.hpp"
#include "service/service.hpp"
#include "service/slk_ops.hpp"

namespace vevad::handlers {

namespace core = zazu_core::slk;
namespace ops = zazu_service::slk_ops;
namespace proto = zazu_proto;

namespace {

std::string time_text(core::UtcTime t) { return zazu_base::format_rfc3339_offset(t); }

// The text as the caller typed it goes into the message; the empty last field means no wallet is
// named.
zazu_service::Error key_not_found(const std::string& ref) {
  return {zazu_service::ErrorKind::NotFound, "SLK '" + ref + "' not found", {}};
}

// What the key holds back (none: nothing), as the answers say it.
template <class Answer>
void show_held(Answer& a, const std::map<std::string, core::Held>& held, const std::string& key_id) {
  const auto it = held.find(key_id);
  if (it == held.end()) return;
  // Zero is left unset, so a reader sees the field only when some amount is held.
  if (it->second.sol > 0) a.amount_held = core::amount_text(it->second.sol);
  if (it->second.tokens.empty()) return;
  // The map is optional: it has to exist before the loop writes through it, and it stays unset
  // when no token is held.
  a.token_amounts_held.emplace();
  for (const auto& [mint, amount] : it->second.tokens) (*a.token_amounts_held)[mint] = core::amount_text(amount);
}

// Carries the key's token, which the details answer leaves out. The held amounts are not known
// here; the caller adds them with show_held.
proto::SlkResponse response_of(const core::Slk& k) {
  proto::SlkResponse r;
  r.id = k.id;
  r.name = k.name;
  r.token = k.token;
  r.status = k.status();
  r.wallet_ids = k.wallet_ids;
  r.permissions = k.permissions;
  r.constraints = k.constraints;
  r.amount_used = k.amount_used;
  r.valid_from = time_text(k.valid_from);
  r.valid_until = time_text(k.valid_until);
  r.created_at = time_text(k.created_at);
  r.revoked = k.revoked;
  return r;
}

// Takes the whole grant because all_wallets and all_addresses sit on it and not on the key inside.
proto::SlkDetailsResponse details_of(const core::KeyGrant& g) {
  const core::Slk& k = g.key;
  proto::SlkDetailsResponse d;
  d.id = k.id;
  d.name = k.name;
  d.status = k.status();
  d.valid_from = time_text(k.valid_from);
  d.valid_until = time_text(k.valid_until);
  d.wallet_ids = k.wallet_ids;
  d.permissions = k.permissions;
  d.constraints = k.constraints;
  d.amount_used = k.amount_used;
  d.allowed_tokens = k.permissions.allowed_tokens;
  d.denied_tokens = k.permissions.denied_tokens;
  d.fallback_to_approval = k.fallback_to_approval;
  d.all_wallets = g.all_wallets;
  d.all_addresses = g.all_addresses;
  return d;
}

ops::CreateSlkParams params_of(const cmd::SlkCreate& c) {
  ops::CreateSlkParams p;
  p.name = c.name;
  // Texts that are not UUIDs (names, shortened ids) are dropped.
  for (const auto& w : c.wallet_ids)
    if (auto id = zazu_db::detail::parse_uuid(w)) p.wallet_ids.push_back(*id);
  p.all_wallets = c.all_wallets;
  p.duration_secs = c.duration_secs;
  p.permissions = c.permissions;
  // Copied before the loop below adds to it; in the other order this assignment would wipe the
  // slippage limits. For example, a mint given 50 there ends with max_slippage_bps 50 (0.5%),
  // replacing a value the command's constraints held for it, while its other limits stay.
  p.constraints = c.constraints;
  // Each mint's slippage limit joins that mint's limits (an entry of its own
  // when the mint has no other limit).
  for (const auto& [mint, bps] : c.token_slippage_bps.value_or(std::map<std::string, std::uint16_t>{}))
    p.constraints.token_constraints[mint].max_slippage_bps = bps;
  p.fallback_to_approval = c.fallback_to_approval;
  p.all_addresses = c.all_addresses;
  return p;
}

// Gives the parsed form of a whole UUID and refuses anything else, so a shortened id can never
// choose which key is revoked or deleted.
zazu_service::Result<std::string> key_uuid(const std::string& text) {
  auto uuid = zazu_db::detail::parse_uuid(text);
  if (!uuid) return zazu_service::invalid_input("Invalid SLK ID: " + uuid.error());
  return *uuid;
}

}  // namespace

Reply<cmd::SlkCreate> Handler<cmd::SlkCreate>::run(const ServiceState& s, const cmd::SlkCreate& c) {
  auto k = s.create_key(params_of(c));
  if (!k) return std::unexpected(std::move(k.error()));
  // The id, name and expiry are read back from the key the service made, not from the command.
  return proto::SlkCreated{k->id, k->name, k->token, time_text(k->valid_until)};
}

Reply<cmd::SlkList> Handler<cmd::SlkList>::run(const ServiceState& s, const cmd::SlkList&) {
  auto keys = s.list_keys();
  if (!keys) return std::unexpected(std::move(keys.error()));
  // One query covers all keys; the loop then only looks each id up in the map.
  auto held = s.keys_held();
  if (!held) return std::unexpected(std::move(held.error()));
  std::vector<proto::SlkResponse> out;
  out.reserve(keys->size());
  for (const auto& k : *keys) {
    out.push_back(response_of(k));
    show_held(out.back(), *held, k.id);
  }
  return out;
}

Reply<cmd::SlkDetails> Handler<cmd::SlkDetails>::run(const ServiceState& s, const cmd::SlkDetails& c) {
  auto keys = s.list_keys();
  if (!keys) return std::unexpected(std::move(keys.error()));
  // The result points into keys, which must therefore stay alive and unchanged until the last use
  // of k below.
  const core::Slk* k = ops::find_by_id_prefix(*keys, c.slk_id);
  if (!k) return std::unexpected(key_not_found(c.slk_id));
  // The scope flags are kept beside the key.
  auto grant = s.grant_by_token(k->token);
  if (!grant) return std::unexpected(std::move(grant.error()));
  // Two layers: the outer one is a failed lookup, the inner one a lookup that found no grant,
  // answered like an unknown key.
  if (!*grant) return std::unexpected(key_not_found(c.slk_id));
  auto held = s.keys_held(k->id);
  if (!held) return std::unexpected(std::move(held.error()));
  auto details = details_of(**grant);
  show_held(details, *held, k->id);
  return details;
}

Reply<cmd::SlkUsageHistory> Handler<cmd::SlkUsageHistory>::run(const ServiceState& s, const cmd::SlkUsageHistory& c) {
  // A full id, else the first key whose id begins with the text.
  std::string key;
  // A whole UUID skips the key list, so an id that belongs to no key is not refused here but goes
  // on to key_usage.
  if (auto uuid = zazu_db::detail::parse_uuid(c.slk_id)) {
    key = *uuid;
  } else {
    auto keys = s.list_keys();
    if (!keys) return std::unexpected(std::move(keys.error()));
    const core::Slk* k = ops::find_by_id_prefix(*keys, c.slk_id);
    if (!k) return std::unexpected(key_not_found(c.slk_id));
    key = k->id;
  }
  auto uses = s.key_usage(key);
  if (!uses) return std::unexpected(std::move(uses.error()));
  std::vector<proto::SlkUsage> out;
  out.reserve(uses->size());
  // The rows are moved out, so uses must not be read after this loop.
  for (auto& u : *uses) out.push_back({std::move(u)});
  return out;
}

Reply<cmd::SlkRevoke> Handler<cmd::SlkRevoke>::run(ServiceState& s, const cmd::SlkRevoke& c) {
  auto key = key_uuid(c.slk_id);
  if (!key) return std::unexpected(std::move(key.error()));
  // Success carries no value from the service; only the error is looked at.
  if (auto r = s.revoke_key(*key); !r) return std::unexpected(std::move(r.error()));
  return proto::Revoked{};
}

Reply<cmd::SlkDelete> Handler<cmd::SlkDelete>::run(ServiceState& s, const cmd::SlkDelete& c) {
  auto key = key_uuid(c.slk_id);
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto r = s.delete_key(*key); !r) return std::unexpected(std::move(r.error()));
  return proto::Deleted{};
}

}  // namespace vevad::handlers
