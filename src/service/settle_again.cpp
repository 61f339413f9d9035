/*
 * Looks again at key uses and requests whose outcome on the chain was left uncertain, in two
 * steps. due reads the eligible entries and pairs each with its wallet's endpoint, so that pass
 * needs only the two stores and the Found it is given, not the service state. pass spreads the
 * entries over side_by_side; each look either settles its entry or notes the time of the look,
 * which due filters on next time. The looks share one tally, guarded by a mutex.
 */
#include "service/settle_again.hpp"

#include <algorithm>
#include <mutex>

#include "base/time.hpp"
#include "service/chain.hpp"
#include "service/interrupted.hpp"
#include "service/key_spend.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_service::settle_again {

namespace {

constexpr const char* kLogTarget = "zazu_service::settle_again";

// The endpoint of one look: a status polled for kLook at most, each exchange
// within a balance read's bound, none beyond kLook and that bound.
void for_a_look(std::optional<ChainTarget>& target) {
  if (!target) return;
  auto& ep = target->endpoint;
  ep = with_balance_bound(std::move(ep));
  ep.options.confirm_timeout = kLook;
  // The deadline is an absolute instant, so this must run as the look starts. Set earlier, in due,
  // it would already be partly spent for entries waiting behind the first kAtOnce.
  ep.options.deadline = std::chrono::steady_clock::now() + kLook + kStoredBalanceAttempt;
}

// What an outcome still not known says when the wallet's endpoint no longer
// serves the network it was sent on: on which network it was sent (none
// otherwise: what it says stays).
std::optional<std::string> not_known_because(const std::string& elsewhere) {
  if (elsewhere.empty()) return std::nullopt;
  return std::string(zazu_db::kNotConfirmedReason) + " (" + elsewhere + ")";
}

}  // namespace

Result<Found> due(const ServiceState& s, std::chrono::milliseconds every) {
  const auto now = zazu_base::utc_now();
  const auto used_after = now - kFor;
  // With the default `every` of 60 seconds and a time of 12:00:00 this is 11:59:00, so an entry
  // last looked at 11:59:30 is not due yet.
  const auto looked_before = now - every;
  Found found;
  auto uses = s.key_store().uses_to_settle_again(used_after, looked_before, kPerPass);
  if (!uses) return storage(uses.error().text());
  // And those given back after they were sent: never final while the chain
  // can still show them.
  auto given_back = s.key_store().uses_given_back(used_after, looked_before, kPerPass);
  if (!given_back) return storage(given_back.error().text());
  // Each query gets its own kPerPass limit, so the joined list can hold up to 32 + 32 = 64 uses;
  // the requests below are joined the same way.
  for (auto& u : *given_back) uses->push_back(std::move(u));
  for (auto& u : *uses) {
    // The wallet id has to be read before the entry is moved into the list. A failed lookup
    // becomes an entry without a target and does not fail the whole read.
    auto target = s.chain_target(u.wallet_id);
    found.uses.push_back({std::move(u), target ? std::optional<ChainTarget>(std::move(*target)) : std::nullopt});
  }
  auto requests = s.request_store().requests_to_settle_again(used_after, looked_before, kPerPass);
  if (!requests) return storage(requests.error().text());
  auto failed = s.request_store().requests_given_back(used_after, looked_before, kPerPass);
  if (!failed) return storage(failed.error().text());
  for (auto& r : *failed) requests->push_back(std::move(r));
  for (auto& r : *requests) {
    std::optional<ChainTarget> target;
    if (r.wallet_id)
      if (auto t = s.chain_target(*r.wallet_id)) target = std::move(*t);
    found.requests.push_back({std::move(r), std::move(target)});
  }
  return found;
}

Passed pass(const zazu_db::SlkDb& keys, const zazu_db::RequestDb& requests, Found found,
            const std::atomic<bool>* stopping) {
  // Guards `done` and its lists only. Chain looks and store writes run outside it, so a slow
  // endpoint does not hold up the other looks.
  std::mutex counting;
  Passed done;
  // Tallies one store result, which has three cases: an error, false when the entry no longer
  // stood where it was expected, and true when this call settled it. `changed` is added once:
  // three settled uses of one key raise `settled` by 3 but list the key a single time.
  const auto stored = [&](const auto& r, std::string_view what, const std::string& id, const std::string& changed,
                          std::vector<std::string>& into) {
    std::lock_guard lock(counting);
    if (!r) {
      ++done.failed_to_store;
      zazu_telemetry::error(kLogTarget, "Failed to settle " + std::string(what), {{"id", id}, {"error", r.error().text()}});
    } else if (!*r) {
      ++done.settled_before;
    } else {
      ++done.settled;
      if (std::find(into.begin(), into.end(), changed) == into.end()) into.push_back(changed);
      zazu_telemetry::info(kLogTarget, "Settled " + std::string(what) + " once the chain could tell", {{"id", id}});
    }
  };
  const auto still = [&] {
    std::lock_guard lock(counting);
    ++done.still_unknown;
  };
  const auto look_at_use = [&](ServiceState::InterruptedUse& u) {
    for_a_look(u.target);
    std::string elsewhere;
    const auto settlement = key_spend::settlement_of(u, &elsewhere);
    if (!settlement) {
      still();
      // The noted time keeps the entry out of due until `every` has passed. If noting fails there
      // is only a warning, and the entry simply stays due.
      if (auto r = keys.mark_looked_at(u.use.usage_id, zazu_base::utc_now(), not_known_because(elsewhere)); !r)
        zazu_telemetry::warn(kLogTarget, "Failed to note a look at a key use", {{"error", r.error().text()}});
      return;
    }
    auto r = keys.settle_use(u.use.slk_id, u.use.usage_id, u.use.movement, *settlement, u.use.cost);
    // Found landed after every read had found it nowhere: an endpoint's
    // reads were wrong (the key held it back meanwhile).
    if (r && *r && u.use.stands == zazu_db::UseStands::GivenBack && settlement->success)
      zazu_telemetry::warn(kLogTarget, "A key use given back as never landed has landed after all: charged again",
                           {{"id", u.use.usage_id}, {"signature", u.use.signature.value_or("")}});
    stored(r, "a key use", u.use.usage_id, u.use.slk_id, done.keys);
  };
  const auto look_at_request = [&](ServiceState::InterruptedRequest& r) {
    for_a_look(r.target);
    std::string elsewhere;
    const auto settlement = interrupted::settlement_of(r, false, {}, &elsewhere);
    if (!settlement) {
      still();
      if (auto m = requests.mark_outcome_looked_at(r.request.id, zazu_base::utc_now(), not_known_because(elsewhere)); !m)
        zazu_telemetry::warn(kLogTarget, "Failed to note a look at a request", {{"error", m.error().text()}});
      return;
    }
    // The outcome the stored request must still have for the settlement to apply. If it has moved
    // on since due read it, the store changes nothing and the result counts as settled before.
    const auto from = r.request.given_back ? zazu_db::RequestOutcome::Failed : zazu_db::RequestOutcome::Unknown;
    stored(requests.settle_outcome(r.request.id, from, settlement->outcome, settlement->reason, settlement->signature),
           "a request", r.request.id, r.request.id, done.requests);
  };
  const std::size_t uses = found.uses.size();
  // One index range covers both lists: with 3 uses and 2 requests, indexes 0 to 2 are uses and
  // index 3 is requests[0]. The lambdas hold references to locals, so this relies on side_by_side
  // returning only after its calls have ended.
  side_by_side(uses + found.requests.size(), kAtOnce, [&](std::size_t i) {
    // Looks already running finish. Entries skipped here are neither counted nor noted, so they
    // remain due for a later pass.
    if (stopping && stopping->load()) return;
    if (i < uses) look_at_use(found.uses[i]);
    else look_at_request(found.requests[i - uses]);
  });
  return done;
}

}  // namespace zazu_service::settle_again
