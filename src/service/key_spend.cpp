#include "service/key_spend.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/time.hpp"
#include "service/chain.hpp"
#include "service/texts.hpp"
#include "telemetry/telemetry.hpp"

namespace zazu_service::key_spend {

namespace t = texts;

namespace {

constexpr const char* kLogTarget = "zazu_service::key_spend";

// The test-only stop (kKillVariable); nothing when the variable is unset.
void stop_here(std::string_view point) {
  static const char* const wanted = std::getenv(kKillVariable);
  if (wanted && point == wanted) ::raise(SIGKILL);
}

// Records an outcome; a failure to do so is logged (the use then stays in
// flight and is settled at the next start).
void settle(const zazu_db::SlkDb& keys, const Spend& s, const zazu_db::SlkDb::Settlement& outcome, core::Amount cost) {
  auto r = keys.settle_use(s.key_id, s.usage.id, s.use.movement, outcome, cost);
  if (!r)
    zazu_telemetry::error(kLogTarget, "Failed to record the outcome of a key use", {{"error", r.error().text()}});
  else if (!*r)
    zazu_telemetry::warn(kLogTarget, "A key use was settled before; its outcome is left as it is", {{"usage_id", s.usage.id}});
}

core::Amount lamports(std::uint64_t n) { return core::from_base_units(n, 9); }

// What a use took from its key, in words: its movement and the SOL it cost
// beyond it ("0.04 SOL and 0.000005 SOL in fees and rent").
std::string what_it_took(const std::optional<core::Movement>& movement, core::Amount cost) {
  std::string text;
  if (movement) {
    text = core::amount_text(movement->amount);
    text += movement->mint ? t::kKeyTookToken + *movement->mint : std::string(t::kKeyTookSol);
  }
  if (cost > 0) text += (text.empty() ? "" : " and ") + core::amount_text(cost) + t::kKeyTookCost;
  return text;
}

// The SOL a movement takes out of the wallet, in lamports (none for a token).
std::uint64_t sol_moved(const std::optional<core::Movement>& m) {
  if (!m || m->mint) return 0;
  const core::Amount per_lamport = lamports(1);
  const core::Amount n = m->amount / per_lamport;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(n);
}

}  // namespace

core::Amount landed_cost(const zazu_wallet::rpc::LandedCost& chain, const std::optional<core::Movement>& movement) {
  if (chain.failed) return lamports(chain.fee);
  const std::uint64_t paid = chain.paid(), moved = sol_moved(movement);
  return lamports(std::max(chain.fee, paid > moved ? paid - moved : 0));
}

namespace {

// Records a use whose transaction landed (succeeded, or failed on chain):
// charged what the chain says it cost; when it cannot say, what was charged
// stays (a failed one: its measured fee).
void settle_landed(const zazu_db::SlkDb& keys, const Spend& s, zazu_db::SlkDb::Settlement outcome, core::Amount cost,
                   const std::optional<zazu_wallet::rpc::LandedCost>& chain, std::uint64_t fee_lamports,
                   const std::string& signature) {
  if (chain) {
    outcome.cost = landed_cost(*chain, s.use.movement);
  } else {
    zazu_telemetry::warn(kLogTarget, "The chain did not say what a landed transaction cost; its measured cost is kept",
                         {{"signature", signature}});
    if (!outcome.success) outcome.cost = lamports(fee_lamports);
    // Settled again once the chain says it.
    outcome.measured = true;
  }
  settle(keys, s, outcome, cost);
}

}  // namespace

core::Movement movement_of(const BaseAmount& amount) {
  const bool native = !amount.mint || *amount.mint == core::kNativeMint;
  return core::Movement{native ? std::nullopt : amount.mint, core::from_base_units(amount.raw, amount.decimals), amount.text};
}

bool may_have_landed(const Error& e) { return money_fate(e) == MoneyFate::Unknown; }

Result<std::variant<Ended, Refused, IdUsed>> spend(const zazu_db::SlkDb& keys, const Spend& s, const Build& build,
                                                   const Later& later) {
  using Answer = std::variant<Ended, Refused, IdUsed>;
  if (s.request_id.empty()) {
    auto charged = keys.check_and_charge(s.key_id, s.use, s.usage, zazu_base::utc_now());
    if (!charged) return storage(t::kFailedToCharge + charged.error().text());
    if (*charged) return Answer(std::move(**charged));
  } else {
    auto charged = keys.claim_and_charge(s.request_id, s.key_id, s.use, s.usage, zazu_base::utc_now());
    if (!charged) return storage(t::kFailedToCharge + charged.error().text());
    if (charged->id_used) return Answer(IdUsed{});
    if (charged->refusal) return Answer(std::move(*charged->refusal));
  }

  zazu_db::SlkDb::Settlement outcome;
  auto ready = build();
  if (!ready) {
    outcome.error = ready.error().text;
    outcome.refund = true;
    settle(keys, s, outcome, 0);
    return Answer(Ended{std::nullopt, std::move(ready.error().text), may_have_landed(ready.error())});
  }

  const core::Amount cost = core::from_base_units(ready->cost_lamports, 9);
  auto costed = keys.charge_cost(s.key_id, s.usage.id, s.use.movement, cost);
  if (!costed) {
    // Not charged: nothing is signed, and the amount goes back.
    const std::string why = t::kFailedToCharge + costed.error().text();
    outcome.error = why;
    outcome.refund = true;
    settle(keys, s, outcome, 0);
    return storage(why);
  }
  if (*costed) return Answer(std::move(**costed));  // settled and given back with the refusal
  stop_here("charged");

  // The signature is stored before anything leaves: after a crash the chain
  // says what became of it. Not stored: not sent; another's: not this use's
  // (built again over a newer blockhash, or not sent).
  std::string signed_as;
  zazu_wallet::rpc::BeforeSend record = [&keys, &s, &signed_as](const zazu_wallet::rpc::Sending& sending)
      -> std::expected<void, zazu_wallet::rpc::NotKept> {
    auto r = keys.record_signature(s.usage.id, sending.signature, sending.blockhash, sending.window, sending.genesis,
                                   sending.endpoint);
    if (!r) return std::unexpected(zazu_wallet::rpc::NotKept{t::kFailedToCharge + r.error().text()});
    if (*r == zazu_db::SignatureRecord::OwnedElsewhere)
      return std::unexpected(zazu_wallet::rpc::NotKept{std::string(zazu_wallet::rpc::kAlreadySent), true});
    signed_as = sending.signature;
    stop_here("recorded");
    return {};
  };
  auto sent = ready->send(record);
  stop_here("sent");
  Ended ended;
  if (sent) {
    ended.signature = *sent;
  } else {
    ended.error = sent.error().text;
    ended.may_have_landed = may_have_landed(sent.error());
  }
  outcome.success = ended.signature.has_value();
  outcome.tx_id = ended.signature;
  if (!outcome.success) outcome.error = ended.error;
  outcome.unknown = !outcome.success && ended.may_have_landed;
  // Landed, whether it succeeded or failed on chain, it cost the wallet its
  // fee at least: charged as the chain tells it. Only what never landed is
  // given back in full.
  const bool landed = outcome.success || (!sent && money_fate(sent.error()) == MoneyFate::LandedFailed);
  outcome.refund = !outcome.success && !ended.may_have_landed;
  // Given back after it was signed and handed over: watched, should the
  // chain show it after all. One not sent as this use's (nothing of it was
  // handed over) never is.
  outcome.watched = outcome.refund && !signed_as.empty() && (sent || !sent.error().not_sent);
  // Given back because every read found it nowhere (not refused, not
  // landed): reads can be wrong, so it is answered as not confirmed, and
  // what it gave back stays held back while it is watched. Kept charged
  // because its fate is not known (no answer to the send, or one refusing
  // it once it was handed over): held back likewise, once given back. Its
  // answer says what the key keeps or holds back, and until when.
  const std::string took = what_it_took(s.use.movement, cost);
  const std::string until = zazu_base::format_display_time(s.usage.timestamp + zazu_db::kWatchedFor);
  if (outcome.watched && !sent && sent.error().absent) {
    ended.error = t::kGivenBackOnAbsence + signed_as + t::kGivenBackOnAbsenceEnd + took + t::kGivenBackOnAbsenceHeld +
                  until + t::kGivenBackOnAbsenceWhile;
    outcome.error = ended.error;
    ended.may_have_landed = true;
  } else if (outcome.unknown && !signed_as.empty() && !took.empty()) {
    ended.error += t::kKeyKeeps + took + t::kKeyKeepsUntil + until;
    outcome.error = ended.error;
  }
  if (landed) {
    const std::string signature = outcome.success ? *ended.signature : signed_as;
    std::optional<zazu_wallet::rpc::LandedCost> chain;
    if (ready->on_chain && !signature.empty()) {
      const auto bound = later ? std::chrono::steady_clock::now() + kCostReadBound : std::chrono::steady_clock::time_point::max();
      chain = ready->on_chain(signature, bound);
      if (!chain && later) {
        // Not said in time: answered with what it was charged, and recorded
        // once the chain says it.
        later([keys, s, outcome, cost, signature, fee = ready->fee_lamports, on_chain = ready->on_chain]() mutable {
          settle_landed(keys, s, std::move(outcome), cost, on_chain(signature, std::chrono::steady_clock::time_point::max()),
                        fee, signature);
        });
        return Answer(std::move(ended));
      }
    }
    settle_landed(keys, s, std::move(outcome), cost, chain, ready->fee_lamports, signature);
    return Answer(std::move(ended));
  }
  settle(keys, s, outcome, cost);
  return Answer(std::move(ended));
}

std::optional<zazu_db::SlkDb::Settlement> settlement_of(const Interrupted& interrupted, std::string* elsewhere) {
  const auto& [use, target] = interrupted;
  using Stands = zazu_db::UseStands;
  zazu_db::SlkDb::Settlement outcome;
  outcome.from = use.stands;
  const bool charged = use.movement || use.cost > 0;
  if (!use.signature || (use.stands == Stands::InFlight && !use.blockhash)) {
    if (use.stands != Stands::InFlight) return std::nullopt;  // nothing to ask the chain about
    // Never sent: what it was charged goes back. A use that moved nothing
    // (a contact added) may have been carried out: unknown.
    outcome.refund = charged;
    outcome.unknown = !charged;
    outcome.error = charged ? t::kStoppedBeforeSent : t::kInterruptedNoOutcome;
    return outcome;
  }
  // A transaction another owns is not this use's: nothing of it is asked of
  // the chain for this use, which moved nothing of its own (given back).
  if (use.owned_elsewhere) {
    if (use.stands != Stands::InFlight && use.stands != Stands::Unknown) return std::nullopt;
    outcome.refund = true;
    outcome.error = t::kAnotherOwnsIt;
    return outcome;
  }
  // Landed, it is charged what the chain says it cost (its fee alone when
  // it failed); when the chain cannot say, what was charged stays, as a
  // measure settled again later.
  const auto on_chain = [&]() -> std::optional<core::Amount> {
    if (!target) return std::nullopt;
    auto chain = cost_on_chain(target->endpoint, *use.signature);
    if (!chain) return std::nullopt;
    return landed_cost(*chain, use.movement);
  };
  if (use.stands == Stands::GivenBack) {
    // Given back as never landed: settled again only when the chain shows
    // it after all (landed: its movement charged again, and what it cost;
    // landed and failed: its fee).
    using K = zazu_wallet::rpc::Fate::Kind;
    if (!target) return std::nullopt;
    const auto fate = fate_of(*target, *use.signature, use.blockhash, use.window, use.genesis);
    if (fate.kind == K::Landed) {
      outcome.success = true;
      outcome.tx_id = use.signature;
      outcome.cost = on_chain();
      outcome.measured = !outcome.cost;
      if (!outcome.cost) outcome.cost = use.cost;
      return outcome;
    }
    if (fate.kind == K::Failed) {
      outcome.error = t::kInterruptedFailed + fate.text;
      const auto cost = on_chain();
      outcome.cost = cost.value_or(use.cost);
      outcome.measured = !cost;
      return outcome;
    }
    return std::nullopt;
  }
  if (use.stands == Stands::Measured) {
    // Its fate is known: only its cost is still to be said.
    const auto cost = on_chain();
    if (!cost) return std::nullopt;
    // Its movement stays as its outcome left it (given back when it failed).
    outcome.success = use.succeeded;
    outcome.cost = cost;
    return outcome;
  }
  using K = zazu_wallet::rpc::Fate::Kind;
  const auto fate = target ? fate_of(*target, *use.signature, use.blockhash, use.window, use.genesis)
                           : zazu_wallet::rpc::Fate{K::Unknown, "the wallet is gone"};
  const bool stopped = use.stands == Stands::InFlight;
  switch (fate.kind) {
    case K::Landed:
      outcome.success = true;
      outcome.tx_id = use.signature;
      outcome.cost = on_chain();
      outcome.measured = !outcome.cost;
      break;
    case K::Failed: {
      outcome.refund = true;
      outcome.error = t::kInterruptedFailed + fate.text;
      // Its fee was paid: never given back.
      const auto cost = on_chain();
      outcome.cost = cost.value_or(use.cost);
      outcome.measured = !cost;
      break;
    }
    case K::CannotLand:
      outcome.refund = true;
      outcome.watched = true;
      outcome.error = stopped ? t::kExpiredUnsent : t::kNeverLanded;
      break;
    case K::Unknown:
      if (fate.elsewhere && elsewhere) *elsewhere = fate.text;
      if (!stopped) return std::nullopt;  // still not known: looked at again later
      outcome.unknown = true;
      outcome.error = fate.elsewhere ? std::string(t::kInterruptedUnknown) + " (" + fate.text + ")" : t::kInterruptedUnknown;
      break;
  }
  return outcome;
}

Settled settle_interrupted(const zazu_db::SlkDb& keys, const std::vector<Interrupted>& uses) {
  std::mutex counting;
  Settled done;
  const auto settle_one = [&](const Interrupted& interrupted) {
    const auto& use = interrupted.use;
    const auto outcome = settlement_of(interrupted);
    if (!outcome) return;  // an in-flight use always has one
    const auto stored = keys.settle_use(use.slk_id, use.usage_id, use.movement, *outcome, use.cost);
    std::lock_guard lock(counting);
    if (!stored) {
      ++done.failed_to_store;
      zazu_telemetry::error(kLogTarget, "Failed to settle an interrupted key use",
                            {{"usage_id", use.usage_id}, {"error", stored.error().text()}});
    } else if (!*stored) {
      ++done.settled_before;
    } else if (outcome->success) {
      ++done.landed;
    } else if (outcome->refund) {
      ++done.refunded;
    } else {
      ++done.unknown;
    }
  };
  // What was never sent needs no chain: settled first, at once.
  std::vector<const Interrupted*> sent;
  for (const auto& u : uses) {
    if (u.use.signature && u.use.blockhash) sent.push_back(&u);
    else settle_one(u);
  }
  side_by_side(sent.size(), kSettledAtOnce, [&](std::size_t i) { settle_one(*sent[i]); });
  return done;
}

}  // namespace zazu_service::key_spend
