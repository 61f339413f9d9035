#include "wallet/rpc.hpp"

#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "config/wallet.hpp"
#include "http/server.hpp"
#include "json/json.hpp"
#include "solana/base58.hpp"
#include "solana/programs.hpp"

namespace zazu_wallet::rpc {

using nlohmann::json;
using zazu_solana::Keypair;
using zazu_solana::Pubkey;
using zazu_solana::Signature;

const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

namespace {

// A failed call and whether the endpoint answered it with a JSON-RPC error
// (a definite refusal) rather than a transport or HTTP failure.
struct CallError {
  std::string text;
  bool answered = false;
  // No answer came: the endpoint could not be reached, or did not answer in
  // time.
  bool unreachable = false;
  // The answer's error says that the chain has processed this very
  // transaction already (a send's preflight: its `data.err`).
  bool already_processed = false;
  // The JSON-RPC error's code, when the endpoint answered with one.
  std::optional<std::int64_t> code{};
};

std::string instruction_error_text(const json& e) {
  if (e.is_string()) {
    static const std::pair<std::string_view, std::string_view> kTexts[] = {
        {"GenericError", "generic instruction error"},
        {"InvalidArgument", "invalid program argument"},
        {"InvalidInstructionData", "invalid instruction data"},
        {"InvalidAccountData", "invalid account data for instruction"},
        {"AccountDataTooSmall", "account data too small for instruction"},
        {"InsufficientFunds", "insufficient funds for instruction"},
        {"IncorrectProgramId", "incorrect program id for instruction"},
        {"MissingRequiredSignature", "missing required signature for instruction"},
        {"AccountAlreadyInitialized", "instruction requires an uninitialized account"},
        {"UninitializedAccount", "instruction requires an initialized account"},
        {"NotEnoughAccountKeys", "insufficient account keys for instruction"},
        {"InvalidAccountOwner", "Invalid account owner"},
        {"IllegalOwner", "Provided owner is not allowed"},
        {"InvalidSeeds", "Provided seeds do not result in a valid address"},
        {"AccountNotRentExempt", "An account does not have enough lamports to be rent-exempt"},
        {"ArithmeticOverflow", "Program arithmetic overflowed"},
        {"ComputationalBudgetExceeded", "Computational budget exceeded"},
        {"PrivilegeEscalation", "Cross-program invocation with unauthorized signer or writable account"},
    };
    const auto name = e.get<std::string>();
    for (const auto& [k, v] : kTexts)
      if (k == name) return std::string(v);
    return name;
  }
  if (e.is_object() && e.contains("Custom") && e["Custom"].is_number_unsigned()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "custom program error: 0x%llx", static_cast<unsigned long long>(e["Custom"].get<std::uint64_t>()));
    return buf;
  }
  if (e.is_object() && e.contains("BorshIoError")) return "Failed to serialize or deserialize account data: " + e["BorshIoError"].dump();
  return e.dump();
}

bool satisfies(const json& status, Commitment c) {
  std::string level = "finalized";
  if (status.contains("confirmationStatus") && status["confirmationStatus"].is_string())
    level = status["confirmationStatus"].get<std::string>();
  else if (status.contains("confirmations") && !status["confirmations"].is_null())
    level = "confirmed";
  switch (c) {
    case Commitment::Processed: return true;
    case Commitment::Confirmed: return level == "confirmed" || level == "finalized";
    case Commitment::Finalized: return level == "finalized";
  }
  return false;
}

// One JSON-RPC exchange.
std::expected<json, CallError> exchange(const SolanaRpc& rpc, std::string_view method, json params) {
  json req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
  zazu_http::Options http = rpc.options.http;
  if (const auto& stop = rpc.options.stop) {
    // Once the daemon stops, no exchange outlasts the stop's grace; a read a
    // send makes before its hand-over is neither made nor waited for once
    // the stop has begun (the transaction will not be handed over).
    const bool before_hand_over = rpc.options.before_hand_over;
    if (before_hand_over && stop->begun()) return std::unexpected(CallError{std::string(kCallStopped), false, true});
    if (auto end = stop->deadline()) {
      using namespace std::chrono;
      const auto left = duration_cast<milliseconds>(*end - steady_clock::now());
      if (left <= milliseconds(0)) return std::unexpected(CallError{std::string(kCallStopped), false, true});
      http.total_timeout = std::min(http.total_timeout, left);
      http.connect_timeout = std::min(http.connect_timeout, left);
    }
    if (before_hand_over)
      http.give_up = [stop = stop.get()] { return stop->begun(); };
    else
      http.give_up = [stop = stop.get()] { return stop->past_deadline(); };
  }
  if (rpc.options.deadline) {
    // A bounded read: this exchange waits no longer than the time left.
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(*rpc.options.deadline - steady_clock::now());
    if (left <= milliseconds(0)) return std::unexpected(CallError{"timeout: the time for this read ran out", false, true});
    http.total_timeout = std::min(http.total_timeout, left);
    http.connect_timeout = std::min(http.connect_timeout, left);
  }
  auto resp = zazu_http::post_json(rpc.url, req.dump(), http);
  if (!resp) {
    using K = zazu_http::Error::Kind;
    const K kind = resp.error().kind;
    const bool unreached = kind == K::Timeout || kind == K::Connection;
    return std::unexpected(CallError{resp.error().text, false, unreached});
  }
  if (resp->status != 200) {
    std::string text = "HTTP status " + std::to_string(resp->status);
    if (auto reason = zazu_http::reason_phrase(resp->status); !reason.empty()) text += " " + std::string(reason);
    return std::unexpected(CallError{text, false});
  }
  // The strict reader: an answer nested beyond its depth limit (as a hostile
  // endpoint may send) is refused like any malformed one, so no value read
  // here is deeper than that. The HTTP client caps the answer's size. The
  // endpoint is named by its origin (a key in its path or query left out).
  const auto invalid = [&](std::string_view why) {
    const std::string endpoint = zazu_http::server::web_origin(rpc.url).value_or("the endpoint");
    return std::unexpected(CallError{"invalid JSON-RPC answer from " + endpoint + ": " + std::string(why), false});
  };
  auto parsed = zazu_json::parse_value(resp->body);
  if (!parsed) return invalid(parsed.error().message);
  json answer = std::move(*parsed);
  if (!answer.is_object()) return invalid("not a JSON object");
  if (auto it = answer.find("error"); it != answer.end() && !it->is_null()) {
    std::string text = "RPC response error";
    if (it->contains("code") && (*it)["code"].is_number_integer()) text += " " + std::to_string((*it)["code"].get<std::int64_t>());
    text += ": ";
    if (it->contains("message") && (*it)["message"].is_string()) text += (*it)["message"].get<std::string>();
    else text += it->dump();
    const json* data = member(*it, "data");
    const json* err = data ? member(*data, "err") : nullptr;
    std::optional<std::int64_t> code;
    if (const json* c = member(*it, "code"); c && c->is_number_integer()) code = c->get<std::int64_t>();
    return std::unexpected(CallError{text, true, false, err && is_already_processed(*err), code});
  }
  auto it = answer.find("result");
  if (it == answer.end()) return invalid("no result");
  return std::move(*it);
}

json commitment_config(Commitment c) { return json{{"commitment", to_string(c)}}; }

std::string b64(const std::vector<std::uint8_t>& bytes) { return zazu_base::base64_encode(bytes); }

// What became of a sent transaction.
struct Outcome {
  enum class Kind { Confirmed, Failed, Expired, Unknown } kind;
  std::string text;  // the error text for Failed, the last query error for Unknown
};

// A status as one endpoint answers it (the full history searched): null
// when it holds none, and the slot it answered at (0 when it does not say).
struct StatusRead {
  json value;
  std::uint64_t slot = 0;
};
std::expected<StatusRead, std::string> read_status(const SolanaRpc& rpc, const std::string& signature) {
  auto st = exchange(rpc, "getSignatureStatuses", json::array({json::array({signature}), {{"searchTransactionHistory", true}}}));
  if (!st) return std::unexpected(std::move(st.error().text));
  const json* value = member(*st, "value");
  if (!value || !value->is_array() || value->size() != 1) return std::unexpected(std::string("invalid getSignatureStatuses answer"));
  const json* context = member(*st, "context");
  const json* slot = context ? member(*context, "slot") : nullptr;
  return StatusRead{(*value)[0], slot && slot->is_number_unsigned() ? slot->get<std::uint64_t>() : 0};
}

// The chain's block height at the commitment, and the slot of that block.
struct HeightRead {
  std::uint64_t height = 0;
  std::uint64_t slot = 0;
};
std::expected<HeightRead, std::string> read_height(const SolanaRpc& rpc) {
  auto r = rpc.call("getEpochInfo", json::array({commitment_config(rpc.commitment)}));
  if (!r) return std::unexpected(std::move(r.error()));
  const json* height = member(*r, "blockHeight");
  const json* slot = member(*r, "absoluteSlot");
  if (!height || !height->is_number_unsigned() || !slot || !slot->is_number_unsigned())
    return std::unexpected(std::string("invalid getEpochInfo answer"));
  return HeightRead{height->get<std::uint64_t>(), slot->get<std::uint64_t>()};
}

// The transaction as the endpoint's ledger holds it at the commitment:
// landed or failed, none when it holds nothing.
std::expected<std::optional<Outcome>, std::string> read_ledger(const SolanaRpc& rpc, const std::string& signature) {
  const json config = {{"commitment", to_string(rpc.commitment)}, {"encoding", "base64"}, {"maxSupportedTransactionVersion", 0}};
  auto r = rpc.call("getTransaction", json::array({signature, config}));
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->is_null()) return std::optional<Outcome>();
  const json* meta = member(*r, "meta");
  if (!meta || !meta->is_object()) return std::unexpected(std::string("invalid getTransaction answer: no meta"));
  if (const json* err = member(*meta, "err"); err && !err->is_null())
    return std::optional<Outcome>(Outcome{Outcome::Kind::Failed, transaction_error_text(*err)});
  return std::optional<Outcome>(Outcome{Outcome::Kind::Confirmed, {}});
}

// isBlockhashValid for `blockhash`, asked of a node at `min_slot` at least
// (none: any): whether it is still valid, and the slot of the answer.
struct ValidityRead {
  bool valid = false;
  std::uint64_t slot = 0;
};
std::expected<ValidityRead, std::string> read_validity(const SolanaRpc& rpc, const std::string& blockhash,
                                                       std::uint64_t min_slot) {
  json cfg = {{"commitment", "processed"}};
  if (min_slot > 0) cfg["minContextSlot"] = min_slot;
  auto r = rpc.call("isBlockhashValid", json::array({blockhash, std::move(cfg)}));
  if (!r) return std::unexpected(std::move(r.error()));
  const json* value = member(*r, "value");
  const json* context = member(*r, "context");
  const json* slot = context ? member(*context, "slot") : nullptr;
  if (!value || !value->is_boolean() || !slot || !slot->is_number_unsigned())
    return std::unexpected(std::string("invalid isBlockhashValid answer"));
  return ValidityRead{value->get<bool>(), slot->get<std::uint64_t>()};
}

// The payer's own signature list, newest first, down to `from_slot`: the
// transaction as that list holds it (landed, or landed and failed), none
// when the list reaches below `from_slot` without it; an error when it
// cannot be read or does not reach that far (a list longer than a read).
std::expected<std::optional<Outcome>, std::string> read_listed(const SolanaRpc& rpc, const std::string& payer,
                                                               const std::string& signature, std::uint64_t from_slot) {
  constexpr std::size_t kMost = 1000;
  auto r = rpc.call("getSignaturesForAddress",
                    json::array({payer, {{"limit", kMost}, {"commitment", to_string(rpc.commitment)}}}));
  if (!r) return std::unexpected(std::move(r.error()));
  if (!r->is_array()) return std::unexpected(std::string("invalid getSignaturesForAddress answer"));
  for (const json& e : *r) {
    const json* sig = member(e, "signature");
    const json* slot = member(e, "slot");
    if (!sig || !sig->is_string() || !slot || !slot->is_number_unsigned())
      return std::unexpected(std::string("invalid getSignaturesForAddress answer"));
    if (sig->get_ref<const std::string&>() == signature) {
      if (const json* err = member(e, "err"); err && !err->is_null())
        return std::optional<Outcome>(Outcome{Outcome::Kind::Failed, transaction_error_text(*err)});
      return std::optional<Outcome>(Outcome{Outcome::Kind::Confirmed, {}});
    }
    if (slot->get<std::uint64_t>() < from_slot) return std::optional<Outcome>();
  }
  if (r->size() < kMost) return std::optional<Outcome>();
  return std::unexpected(std::string("the wallet's signature list is longer than one read"));
}

// What the endpoint's network is now, against the one the transaction was
// sent on: none when it is that network; else why it cannot be asked.
std::optional<std::string> not_its_network(const SolanaRpc& rpc, const std::string& genesis) {
  auto now = rpc.genesis_hash();
  if (!now)
    return "sent on " + network_of_genesis(genesis) + "; the network the endpoint serves could not be read (" +
           now.error().detail + ")";
  if (*now != genesis)
    return "sent on " + network_of_genesis(genesis) + "; the endpoint now serves " + network_of_genesis(*now);
  return std::nullopt;
}

// Asked once the chain has been seen past the transaction's life (at
// `past_slot` and later): whether it never landed. Absence on one read
// proves nothing (a load-balanced endpoint mixes nodes, some pruned), so
// independent reads must all agree, each by a node that has reached
// `past_slot`: the endpoint still serves the network it was sent on, its
// blockhash is reported no longer valid, a status read with the full history
// search holds none, the ledger holds none, the history reaches back to the
// window's first slot, and the payer's own signature list down to that slot
// does not hold it. Found by one of them: what that read says. None when
// this cannot be known yet (a read failed or came from a node behind): the
// waiting goes on. Unknown when it cannot be known at all (the history does
// not reach back, another network).
std::optional<Outcome> never_landed(const SolanaRpc& rpc, const SentTransaction& sent, std::uint64_t past_slot) {
  if (sent.genesis.empty() || sent.payer.empty()) return std::nullopt;
  if (auto why = not_its_network(rpc, sent.genesis)) return Outcome{Outcome::Kind::Unknown, std::move(*why)};
  auto validity = read_validity(rpc, sent.blockhash, past_slot);
  if (!validity || validity->valid || validity->slot < past_slot) return std::nullopt;
  auto status = read_status(rpc, sent.signature);
  if (!status || !status->value.is_null() || status->slot < past_slot) return std::nullopt;
  auto ledger = read_ledger(rpc, sent.signature);
  if (!ledger) return std::nullopt;
  if (*ledger) return **ledger;
  auto listed = read_listed(rpc, sent.payer, sent.signature, sent.window->from_slot);
  if (!listed) return std::nullopt;
  if (*listed) return **listed;
  auto first = rpc.call("getFirstAvailableBlock", json::array());
  if (!first || !first->is_number_unsigned()) return std::nullopt;
  if (first->get<std::uint64_t>() > sent.window->from_slot)
    return Outcome{Outcome::Kind::Unknown, "the endpoint's history does not reach back to it (its first block is slot " +
                                               std::to_string(first->get<std::uint64_t>()) + ")"};
  return Outcome{Outcome::Kind::Expired, {}};
}

// Whether the chain is past the transaction's life, as one reading of the
// endpoint says: the slot of that reading when it is, none when not (or
// when it cannot be read). By its window's height; one built elsewhere by
// its own blockhash, reported no longer valid by a node at or past the
// slot where it was seen valid.
std::optional<std::uint64_t> past_its_life(const SolanaRpc& rpc, const SentTransaction& sent) {
  if (sent.window->by_its_blockhash()) {
    auto v = read_validity(rpc, sent.blockhash, sent.window->from_slot);
    if (v && !v->valid && v->slot >= sent.window->from_slot) return v->slot;
    return std::nullopt;
  }
  if (auto h = read_height(rpc); h && h->height > sent.window->last_valid_height) return h->slot;
  return std::nullopt;
}

// Polls the signature's status until it reaches the commitment or fails, or
// until the chain is past the transaction's life (seen twice) and it never
// landed (never_landed, on two looks at least looks_apart apart), or until
// the time limit (then the ledger is asked once more). A transaction seen by
// the endpoint is awaited to the end. One sent by an earlier run is looked up
// in the ledger too as soon as its status reads as unseen: a node's statuses
// may not reach back that far. No window: it is never judged unable to land.
Outcome await_outcome(const SolanaRpc& rpc, const SentTransaction& sent, bool sent_earlier) {
  const auto deadline = std::chrono::steady_clock::now() + rpc.options.confirm_timeout;
  std::string last_error;
  bool seen = false;
  bool ledger_asked = !sent_earlier;
  int past = 0;                 // readings of the chain past the transaction's life
  std::uint64_t past_slot = 0;  // the slot of the first of them
  bool absent = false;  // a look found it absent, at `absent_at`
  std::chrono::steady_clock::time_point absent_at{};
  const zazu_base::Stop* stop = rpc.options.stop.get();
  while (true) {
    // The daemon stops: what the chain has not told by the stop's deadline
    // stays unknown, to be settled from the chain later.
    if (stop && stop->past_deadline()) return {Outcome::Kind::Unknown, std::string(kStoppedBeforeOutcome)};
    auto st = read_status(rpc, sent.signature);
    if (!st) {
      last_error = st.error();
    } else {
      last_error.clear();
      const json& v = st->value;
      if (v.is_object()) {
        seen = true;
        absent = false;
        if (const json* err = member(v, "err"); err && !err->is_null()) return {Outcome::Kind::Failed, transaction_error_text(*err)};
        if (satisfies(v, rpc.commitment)) return {Outcome::Kind::Confirmed, {}};
      } else if (!seen) {
        if (!ledger_asked) {
          ledger_asked = true;
          if (auto ledger = read_ledger(rpc, sent.signature); ledger && *ledger) return **ledger;
        }
        if (sent.window) {
          if (auto at = past_its_life(rpc, sent))
            if (past++ == 0) past_slot = *at;
          if (past >= 2) {
            const auto verdict = never_landed(rpc, sent, past_slot);
            if (verdict && verdict->kind != Outcome::Kind::Expired) return *verdict;
            if (verdict) {
              const auto now = std::chrono::steady_clock::now();
              if (!absent) {
                absent = true;
                absent_at = now;
              } else if (now - absent_at >= rpc.options.looks_apart) {
                return *verdict;
              }
            }
          }
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!seen)
        if (auto ledger = read_ledger(rpc, sent.signature); ledger && *ledger) return **ledger;
      return {Outcome::Kind::Unknown, last_error};
    }
    if (stop)
      stop->sleep_within_grace(rpc.options.poll_interval);
    else
      std::this_thread::sleep_for(rpc.options.poll_interval);
  }
}

// A failure marked with what is known of its transaction (one of the
// error's flags), which the text says as well.
std::unexpected<WalletError> fail_marked(std::string text, bool WalletError::*mark) {
  WalletError e = WalletError::rpc(std::move(text));
  e.*mark = true;
  return std::unexpected(std::move(e));
}

// Its outcome is unknown after sending: the transaction may still land.
std::unexpected<WalletError> fail_unknown(std::string text) {
  return fail_marked(std::move(text), &WalletError::may_still_land);
}

// It landed and failed on chain: its fee was paid.
std::unexpected<WalletError> fail_landed(std::string text) {
  return fail_marked(std::move(text), &WalletError::landed);
}

// Nothing sent as this request's, the text saying why: stopped before any
// byte of it was handed to the endpoint (its network could not be read,
// another owns it, or (kAlreadySent) its simulation says the chain runs that
// very transaction as another's).
std::unexpected<WalletError> fail_not_sent(std::string text) {
  return fail_marked(std::move(text), &WalletError::not_sent);
}

// Whether the daemon's stop has begun: nothing more is handed to the
// endpoint from then on.
bool stopping(const SolanaRpc& rpc) { return rpc.options.stop && rpc.options.stop->begun(); }

// Not sent because the daemon stops: `not_sent` ("Transaction not sent")
// and kStopping, whatever failed on the way (a read the stop ended).
std::unexpected<WalletError> fail_stopping(std::string_view not_sent) {
  return fail_not_sent(std::string(not_sent) + ": " + std::string(kStopping));
}

// Sent and found nowhere by every read once the chain was past its life:
// counted as never landed (reads can be wrong: it may still land).
std::unexpected<WalletError> fail_absent(std::string text) {
  return fail_marked(std::move(text), &WalletError::absent);
}

// What an outcome that is not known reads: `subject` ("Transaction", "Swap
// transaction") not confirmed, to be checked in the history.
std::string unknown_text(std::string_view subject, const Outcome& o, const SolanaRpc& rpc, const std::string& signature) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(rpc.options.confirm_timeout).count();
  std::string text(subject);
  text += o.text.empty() ? " not confirmed within " + std::to_string(secs) + " s" : " not confirmed (status unknown: " + o.text + ")";
  return text + ": check the history; it may still land (signature " + signature + ")";
}

// The texts a send path answers with: "Transaction failed: ..." or "Swap
// transaction failed: ...", and the like; `subject` names the transaction
// in the text of an outcome not known.
struct SendTexts {
  std::string failed;
  std::string not_sent;
  std::string subject;
};

// The network the endpoint serves right before a transaction leaves: its
// genesis hash, read within kNetworkReadBound and checked against the chain
// the send is meant for (when one is expected). A network that cannot be
// read is no network to send to, expected or not: nothing leaves.
std::expected<std::string, std::string> network_before_send(const SolanaRpc& rpc) {
  auto genesis = read_before_send(rpc).genesis_hash();
  const auto& expected = rpc.options.expected_chain;
  if (!genesis) {
    std::string why = "the network the endpoint serves could not be read (" + genesis.error().detail + ")";
    if (expected) why += "; the transaction was meant for " + zazu_config::wallet::chain_name(*expected);
    return std::unexpected(std::move(why));
  }
  if (!expected) return *genesis;
  const std::string meant = zazu_config::wallet::chain_name(*expected);
  if (zazu_config::wallet::chain_id_of_genesis(*genesis) != *expected)
    return std::unexpected("the endpoint now serves " + network_of_genesis(*genesis) + ", not " + meant +
                           ", the network the transaction was meant for");
  return *genesis;
}

// What one try to send a signed transaction came to: its result, and
// whether it is another's, found before anything left (the same transaction
// kept by another request, key use or send, or, by its simulation, run by
// the chain already): the result then says it was not sent (kAlreadySent,
// `not_sent`), and a transfer of the wallet's own is built again over a
// newer blockhash.
struct SendTry {
  std::expected<std::string, WalletError> result;
  bool taken = false;
};

// Sends a signed transaction (`wire`, base64) and awaits its outcome, judged
// by `window` (the life of the blockhash it carries; none: never). The
// endpoint's network is read first (network_before_send: on another than
// the one expected, nothing leaves), then `before_send` is called (a
// failure: nothing leaves). Once handed to the endpoint, the transaction is
// sent, whatever the send call answers: an endpoint may pass it on before
// it answers (a load-balanced one retries a send on another node). Its
// outcome decides, not the answer: without one, or answered "already
// processed" (the chain holds this very transaction, kept as this one's),
// it is awaited; refused with any other error, it is answered at once as
// not confirmed (it may still land, and is settled once the chain can
// tell), never as not sent.
SendTry send_and_await(const SolanaRpc& rpc, const std::string& wire, json send_cfg, const Signature& sig,
                       const zazu_solana::Hash& blockhash, const zazu_solana::Pubkey& payer,
                       const std::optional<LandingWindow>& window, const BeforeSend& before_send,
                       const SendTexts& texts) {
  // Nothing more leaves once the daemon stops (its network is not read
  // then either). One that passed here before is handed over and awaited
  // (within the stop's grace) as any other.
  auto network = network_before_send(rpc);
  if (stopping(rpc)) return {fail_stopping(texts.not_sent)};
  if (!network) return {fail_not_sent(texts.not_sent + ": " + network.error())};
  const SentTransaction sent{sig.to_base58(), blockhash.to_base58(), window, *network, payer.to_base58()};
  if (before_send) {
    if (auto r = before_send(Sending{sent.signature, sent.blockhash, window, *network, rpc.url}); !r) {
      if (r.error().taken) return {fail_not_sent(texts.not_sent + ": " + std::string(kAlreadySent)), true};
      return {fail_not_sent(texts.not_sent + ": " + r.error().text)};
    }
  }
  // And as it is handed over: a stop that began while it was recorded sends
  // nothing of it either (the signature recorded is then not sent).
  if (stopping(rpc)) return {fail_stopping(texts.not_sent)};
  if (rpc.options.on_send) rpc.options.on_send();
  auto answered = exchange(rpc, "sendTransaction", json::array({wire, std::move(send_cfg)}));
  if (!answered && answered.error().answered && !answered.error().already_processed)
    return {fail_unknown(texts.subject + std::string(kRefusedAfterHandedOver) + answered.error().text +
                         std::string(kRefusedAfterHandedOverEnd) + sent.signature + ")")};
  const Outcome o = await_outcome(rpc, sent, false);
  switch (o.kind) {
    case Outcome::Kind::Confirmed: return {sent.signature};
    case Outcome::Kind::Failed: return {fail_landed(texts.failed + ": " + o.text)};
    case Outcome::Kind::Expired:
      return {fail_absent(texts.failed + ": " + (answered || answered.error().answered
                                                     ? std::string("blockhash expired before the transaction was confirmed")
                                                     : answered.error().text))};
    case Outcome::Kind::Unknown: return {fail_unknown(unknown_text(texts.subject, o, rpc, sent.signature))};
  }
  return {fail(texts.failed)};
}

// Simulates a transaction of the wallet's own, then sends it and awaits its
// outcome (send_and_await); `window` is the life of the blockhash it
// carries, as read with it. One its simulation says the chain has run
// already, before anything of it left, is another's.
SendTry simulate_then_send(const SolanaRpc& rpc, const zazu_solana::Transaction& tx, const LandingWindow& window,
                           const BeforeSend& before_send) {
  const std::string wire = b64(zazu_solana::serialize(tx));
  json sim_cfg = commitment_config(rpc.commitment);
  sim_cfg["encoding"] = "base64";
  const SolanaRpc before = read_before_send(rpc);
  auto sim = before.call("simulateTransaction", json::array({wire, sim_cfg}));
  if (!sim && stopping(rpc)) return {fail_stopping("Transaction not sent")};
  if (!sim) return {fail("Simulation RPC error: " + failed_before_send(before, std::move(sim.error())))};
  if (!sim->is_object() || !sim->contains("value") || !(*sim)["value"].is_object())
    return {fail("Simulation RPC error: invalid simulateTransaction answer")};
  if (const json& err = (*sim)["value"]["err"]; !err.is_null()) {
    if (is_already_processed(err)) return {fail_not_sent("Transaction not sent: " + std::string(kAlreadySent)), true};
    return {fail("Transaction simulation failed: " + transaction_error_text(err))};
  }
  json send_cfg = {{"encoding", "base64"}, {"preflightCommitment", to_string(rpc.commitment)}};
  return send_and_await(rpc, wire, std::move(send_cfg), tx.signatures.at(0), tx.message.recent_blockhash,
                        tx.message.account_keys.at(0), window, before_send,
                        {"Transaction failed", "Transaction not sent", "Transaction"});
}

// The JSON-RPC error of a node that has not reached the `minContextSlot` a
// read asked for.
constexpr std::int64_t kMinContextSlotNotReached = -32016;

// getLatestBlockhash under the retry rule (SolanaRpc::get_latest_blockhash);
// `below_min_slot`, when given, is set when the endpoint refused the read
// because its node has not reached `min_context_slot`.
std::expected<Blockhash, std::string> read_latest_blockhash(const SolanaRpc& rpc, std::optional<Commitment> at,
                                                            std::uint64_t min_context_slot, bool* below_min_slot) {
  json cfg = commitment_config(at.value_or(rpc.commitment));
  if (min_context_slot > 0) cfg["minContextSlot"] = min_context_slot;
  if (below_min_slot) *below_min_slot = false;
  auto read = rpc.with_retry<Blockhash>([&]() -> std::expected<Blockhash, WalletError> {
    auto r = exchange(rpc, "getLatestBlockhash", json::array({cfg}));
    if (!r) {
      if (below_min_slot) *below_min_slot = r.error().code == kMinContextSlotNotReached;
      return fail(std::move(r.error().text));
    }
    const json* context = member(*r, "context");
    const json* slot = context ? member(*context, "slot") : nullptr;
    const json* value = member(*r, "value");
    const json* hash = value ? member(*value, "blockhash") : nullptr;
    const json* height = value ? member(*value, "lastValidBlockHeight") : nullptr;
    if (!slot || !slot->is_number_unsigned() || !hash || !hash->is_string() || !height || !height->is_number_unsigned())
      return fail("invalid getLatestBlockhash answer");
    auto parsed = Pubkey::parse(hash->get<std::string>());
    if (!parsed) return fail("invalid blockhash: " + parsed.error().text);
    return Blockhash{*parsed, LandingWindow{slot->get<std::uint64_t>(), height->get<std::uint64_t>()}};
  });
  if (!read) return std::unexpected(std::move(read.error().detail));
  return std::move(*read);
}

// A blockhash newer than those of `tried` (the last one read at the slot
// `after`), as the endpoint hands it out: asked of a node past that slot,
// again every poll_interval until it hands out another, up to `until`. A
// load-balanced endpoint may route the read to a node that has not reached
// that slot although the chain has moved on: once one refuses it, the
// endpoint is asked without it for the rest of the wait, and any blockhash
// other than those tried is taken (a transaction of this send's own, whose
// life is read with it).
std::optional<Blockhash> newer_blockhash(const SolanaRpc& rpc, const std::vector<zazu_solana::Hash>& tried,
                                         std::uint64_t after, std::chrono::steady_clock::time_point until) {
  bool past_slot = true;  // asked of a node past `after`
  for (;;) {
    const SolanaRpc before = read_before_send(rpc);
    bool below_min_slot = false;
    auto bh = read_latest_blockhash(before, std::nullopt, past_slot ? after + 1 : 0, &below_min_slot);
    if (!bh && past_slot && below_min_slot) {
      past_slot = false;
      bh = before.get_latest_blockhash();
    }
    if (bh && std::find(tried.begin(), tried.end(), bh->hash) == tried.end()) return *bh;
    if (std::chrono::steady_clock::now() + rpc.options.poll_interval >= until) return std::nullopt;
    // A stop ends the wait at once: the transaction was never handed over.
    if (const auto& stop = rpc.options.stop) {
      if (stop->sleep_for(rpc.options.poll_interval)) return std::nullopt;
    } else {
      std::this_thread::sleep_for(rpc.options.poll_interval);
    }
  }
}

}  // namespace

std::string_view to_string(Commitment c) {
  switch (c) {
    case Commitment::Processed: return "processed";
    case Commitment::Confirmed: return "confirmed";
    case Commitment::Finalized: return "finalized";
  }
  return "confirmed";
}

bool is_transient(std::string_view text) {
  for (auto w : kTransientWords)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool is_already_processed(const json& err) { return err.is_string() && err.get<std::string>() == "AlreadyProcessed"; }

std::string transaction_error_text(const json& err) {
  if (err.is_string()) {
    static const std::pair<std::string_view, std::string_view> kTexts[] = {
        {"AccountInUse", "Account in use"},
        {"AccountLoadedTwice", "Account loaded twice"},
        {"AccountNotFound", "Attempt to debit an account but found no record of a prior credit."},
        {"ProgramAccountNotFound", "Attempt to load a program that does not exist"},
        {"InsufficientFundsForFee", "Insufficient funds for fee"},
        {"InvalidAccountForFee", "This account may not be used to pay transaction fees"},
        {"AlreadyProcessed", "This transaction has already been processed"},
        {"BlockhashNotFound", "Blockhash not found"},
        {"MissingSignatureForFee", "Transaction requires a fee but has no signature present"},
        {"InvalidAccountIndex", "Transaction contains an invalid account reference"},
        {"SignatureFailure", "Transaction did not pass signature verification"},
        {"InvalidProgramForExecution", "This program may not be used for executing instructions"},
        {"SanitizeFailure", "Transaction failed to sanitize accounts offsets correctly"},
        {"InvalidWritableAccount", "Transaction loads a writable account that cannot be written"},
    };
    const auto name = err.get<std::string>();
    for (const auto& [k, v] : kTexts)
      if (k == name) return std::string(v);
    return name;
  }
  if (err.is_object()) {
    if (auto it = err.find("InstructionError"); it != err.end() && it->is_array() && it->size() == 2)
      return "Error processing Instruction " + (*it)[0].dump() + ": " + instruction_error_text((*it)[1]);
    if (auto it = err.find("InsufficientFundsForRent"); it != err.end() && it->is_object() && it->contains("account_index"))
      return "Transaction results in an account (" + (*it)["account_index"].dump() + ") with insufficient funds for rent";
  }
  return err.dump();
}

std::expected<std::vector<std::uint8_t>, std::string> decode_account_data(std::string_view text, std::string_view encoding) {
  if (encoding == "base58") {
    auto d = zazu_solana::base58_decode(text);
    if (!d) return std::unexpected(std::string("account data is not base58"));
    return std::move(*d);
  }
  auto raw = zazu_base::base64_decode(text);
  if (!raw) return std::unexpected(std::string("account data is not base64"));
  if (encoding == "base64") return std::move(*raw);
  if (encoding != "base64+zstd") return std::unexpected("unsupported account encoding: " + std::string(encoding));
  // Streamed, so that a frame without a content size works too; capped at
  // the largest account the runtime allows (10 MiB).
  constexpr std::size_t kMax = 10 * 1024 * 1024;
  struct DFree {
    void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
  };
  std::unique_ptr<ZSTD_DStream, DFree> ds(ZSTD_createDStream());
  ZSTD_initDStream(ds.get());
  std::vector<std::uint8_t> out;
  ZSTD_inBuffer in{raw->data(), raw->size(), 0};
  std::vector<std::uint8_t> buf(ZSTD_DStreamOutSize());
  std::size_t ret = 1;
  while (in.pos < in.size || ret != 0) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    ret = ZSTD_decompressStream(ds.get(), &ob, &in);
    if (ZSTD_isError(ret)) return std::unexpected("zstd: " + std::string(ZSTD_getErrorName(ret)));
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(ob.pos));
    if (out.size() > kMax) return std::unexpected(std::string("zstd: account data too large"));
    if (ob.pos == 0 && in.pos == in.size && ret != 0) return std::unexpected(std::string("zstd: truncated frame"));
  }
  return out;
}

SolanaRpc SolanaRpc::create(std::string url, std::string label) { return with_commitment(std::move(url), std::move(label), Commitment::Confirmed); }

SolanaRpc SolanaRpc::with_commitment(std::string url, std::string label, Commitment commitment) {
  SolanaRpc r;
  r.url = std::move(url);
  r.network_label = std::move(label);
  r.commitment = commitment;
  return r;
}

std::expected<json, std::string> SolanaRpc::call(std::string_view method, json params) const {
  auto r = exchange(*this, method, std::move(params));
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

std::expected<json, WalletError> SolanaRpc::request(std::string_view method, json params) const {
  auto r = exchange(*this, method, std::move(params));
  if (!r) {
    WalletError e = WalletError::rpc(std::move(r.error().text));
    e.unreachable = r.error().unreachable;
    return std::unexpected(std::move(e));
  }
  return std::move(*r);
}

std::expected<std::uint64_t, WalletError> SolanaRpc::get_balance(std::string_view address) const {
  auto key = Pubkey::parse(address);
  if (!key) return fail("Invalid address: " + key.error().text);
  return with_retry<std::uint64_t>([&]() -> std::expected<std::uint64_t, WalletError> {
    auto r = request("getBalance", json::array({std::string(address), commitment_config(commitment)}));
    if (!r) return std::unexpected(std::move(r.error()));
    if (!r->is_object() || !(*r)["value"].is_number_unsigned()) return fail("invalid getBalance answer");
    return (*r)["value"].get<std::uint64_t>();
  });
}

std::expected<std::uint64_t, WalletError> SolanaRpc::get_rent_exemption_minimum(std::size_t data_len) const {
  return with_retry<std::uint64_t>([&]() -> std::expected<std::uint64_t, WalletError> {
    auto r = call("getMinimumBalanceForRentExemption", json::array({data_len, commitment_config(commitment)}));
    if (!r) return fail("Failed to get rent exemption: " + r.error());
    if (!r->is_number_unsigned()) return fail("Failed to get rent exemption: invalid answer");
    return r->get<std::uint64_t>();
  });
}

std::expected<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, WalletError> SolanaRpc::calculate_max_sendable(
    std::string_view address) const {
  constexpr std::uint64_t kFeeReserve = 5000;
  auto balance = get_balance(address);
  if (!balance) return std::unexpected(balance.error());
  auto rent = get_rent_exemption_minimum(0);
  if (!rent) return std::unexpected(rent.error());
  std::uint64_t reserve;
  if (__builtin_add_overflow(*rent, kFeeReserve, &reserve)) reserve = UINT64_MAX;
  const std::uint64_t max = *balance > reserve ? *balance - reserve : 0;
  return std::tuple{max, *rent, kFeeReserve};
}

namespace {

// An account as the JSON-RPC API writes it; null is no account.
std::expected<std::optional<AccountInfo>, std::string> read_account(const json& v) {
  if (v.is_null()) return std::optional<AccountInfo>{};
  AccountInfo info;
  try {
    info.lamports = v.at("lamports").get<std::uint64_t>();
    auto owner = Pubkey::parse(v.at("owner").get<std::string>());
    if (!owner) return std::unexpected("invalid account owner: " + owner.error().text);
    info.owner = *owner;
    info.executable = v.value("executable", false);
    const json& data = v.at("data");
    if (data.is_array() && data.size() == 2) {
      auto d = decode_account_data(data[0].get<std::string>(), data[1].get<std::string>());
      if (!d) return std::unexpected(d.error());
      info.data = std::move(*d);
    }
  } catch (const json::exception& e) {
    return std::unexpected("invalid account: " + std::string(e.what()));
  }
  return std::optional<AccountInfo>{std::move(info)};
}

}  // namespace

std::expected<std::optional<AccountInfo>, std::string> SolanaRpc::get_account_info(const Pubkey& account,
                                                                                  std::string_view encoding) const {
  json cfg = commitment_config(commitment);
  cfg["encoding"] = encoding;
  auto r = call("getAccountInfo", json::array({account.to_base58(), cfg}));
  if (!r) return std::unexpected(r.error());
  if (!r->is_object() || !r->contains("value")) return std::unexpected(std::string("invalid getAccountInfo answer"));
  auto info = read_account((*r)["value"]);
  if (!info) return std::unexpected("invalid getAccountInfo answer: " + info.error());
  return info;
}

std::expected<SolanaRpc::Accounts, std::string> SolanaRpc::get_multiple_accounts(std::span<const Pubkey> accounts) const {
  constexpr std::size_t kPerCall = 100;  // the most one getMultipleAccounts call takes
  Accounts out;
  for (std::size_t at = 0; at < accounts.size(); at += kPerCall) {
    const auto chunk = accounts.subspan(at, std::min(kPerCall, accounts.size() - at));
    json keys = json::array();
    for (const auto& k : chunk) keys.push_back(k.to_base58());
    json cfg = commitment_config(commitment);
    cfg["encoding"] = "base64";
    auto r = call("getMultipleAccounts", json::array({std::move(keys), std::move(cfg)}));
    if (!r) return std::unexpected(r.error());
    if (!r->is_object() || !(*r)["value"].is_array() || (*r)["value"].size() != chunk.size())
      return std::unexpected(std::string("invalid getMultipleAccounts answer"));
    if (at == 0) {
      const json& ctx = (*r)["context"];
      if (ctx.is_object() && ctx["slot"].is_number_unsigned()) out.slot = ctx["slot"].get<std::uint64_t>();
    }
    for (const json& v : (*r)["value"]) {
      auto info = read_account(v);
      if (!info) return std::unexpected("invalid getMultipleAccounts answer: " + info.error());
      out.accounts.push_back(std::move(*info));
    }
  }
  return out;
}

std::expected<SolanaRpc::Simulation, std::string> SolanaRpc::simulate_with_accounts(
    const zazu_solana::VersionedTransaction& tx, std::span<const Pubkey> accounts, std::uint64_t min_context_slot) const {
  json addresses = json::array();
  for (const auto& k : accounts) addresses.push_back(k.to_base58());
  json cfg = commitment_config(commitment);
  cfg["encoding"] = "base64";
  cfg["accounts"] = {{"addresses", std::move(addresses)}, {"encoding", "base64"}};
  if (min_context_slot != 0) cfg["minContextSlot"] = min_context_slot;
  auto r = call("simulateTransaction", json::array({b64(zazu_solana::serialize(tx)), std::move(cfg)}));
  if (!r) return std::unexpected(r.error());
  if (!r->is_object() || !(*r)["value"].is_object()) return std::unexpected(std::string("invalid simulateTransaction answer"));
  const json& v = (*r)["value"];
  Simulation sim;
  if (v.contains("err") && !v["err"].is_null()) {
    sim.already_processed = is_already_processed(v["err"]);
    sim.error = sim.already_processed ? std::string(kAlreadySent) : transaction_error_text(v["err"]);
    return sim;
  }
  const json& states = v.contains("accounts") ? v["accounts"] : json();
  if (!states.is_array() || states.size() != accounts.size())
    return std::unexpected(std::string("the answer does not give the state of the accounts asked for"));
  for (const json& a : states) {
    auto info = read_account(a);
    if (!info) return std::unexpected("invalid simulateTransaction answer: " + info.error());
    sim.accounts.push_back(std::move(*info));
  }
  const json* pre = member(v, "preBalances");
  if (!pre || !pre->is_array()) return sim;
  std::vector<std::uint64_t> balances;
  for (const json& b : *pre) {
    if (!b.is_number_unsigned()) return std::unexpected(std::string("invalid simulateTransaction answer: a balance before is not a number"));
    balances.push_back(b.get<std::uint64_t>());
  }
  if (const json* tokens = member(v, "preTokenBalances"); tokens && tokens->is_array()) {
    for (const json& t : *tokens) {
      TokenBalance tb;
      const json* index = member(t, "accountIndex");
      const json* mint = member(t, "mint");
      const json* owner = member(t, "owner");
      const json* program = member(t, "programId");
      const json* ui = member(t, "uiTokenAmount");
      const json* amount = ui ? member(*ui, "amount") : nullptr;
      const auto key = [](const json* j) -> std::optional<Pubkey> {
        if (!j || !j->is_string()) return std::nullopt;
        auto k = Pubkey::parse(j->get<std::string>());
        return k ? std::optional<Pubkey>(*k) : std::nullopt;
      };
      const auto m = key(mint), o = key(owner), p = key(program);
      std::uint64_t raw = 0;
      const auto digits = [&raw](const std::string& text) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), raw);
        return !text.empty() && ec == std::errc() && end == text.data() + text.size();
      };
      if (!index || !index->is_number_unsigned() || index->get<std::uint64_t>() >= balances.size() || !m || !o || !p || !amount ||
          !amount->is_string() || !digits(amount->get<std::string>()))
        return std::unexpected(std::string("invalid simulateTransaction answer: a token balance before cannot be read"));
      tb.index = index->get<std::size_t>();
      tb.mint = *m;
      tb.owner = *o;
      tb.program = *p;
      tb.amount = raw;
      sim.pre_token_balances.push_back(tb);
    }
  }
  sim.pre_balances = std::move(balances);
  return sim;
}

std::expected<Blockhash, std::string> SolanaRpc::get_latest_blockhash(std::optional<Commitment> at,
                                                                      std::uint64_t min_context_slot) const {
  return read_latest_blockhash(*this, at, min_context_slot, nullptr);
}

bool uses_durable_nonce(const zazu_solana::VersionedMessage& message) {
  // The System program's AdvanceNonceAccount (instruction 4), first.
  const auto& ixs = zazu_solana::instructions_of(message);
  const auto& keys = zazu_solana::static_keys_of(message);
  if (ixs.empty() || ixs[0].program_id_index >= keys.size() || keys[ixs[0].program_id_index] != zazu_solana::system_program())
    return false;
  const auto& data = ixs[0].data;
  return data.size() >= 4 && data[0] == 4 && data[1] == 0 && data[2] == 0 && data[3] == 0;
}

std::optional<Pubkey> SolanaRpc::detect_program_owner(const Pubkey& account) const {
  auto info = get_account_info(account);
  if (!info || !info->has_value()) return std::nullopt;
  const Pubkey& owner = (*info)->owner;
  if (owner == zazu_solana::token_program()) return owner;
  if (owner == zazu_solana::token_2022_program()) return owner;
  return std::nullopt;
}

std::expected<std::string, WalletError> SolanaRpc::request_airdrop(std::string_view address, std::uint64_t lamports) const {
  auto key = Pubkey::parse(address);
  if (!key) return fail("Invalid address: " + key.error().text);
  auto sig = with_retry<Signature>([&]() -> std::expected<Signature, WalletError> {
    auto r = call("requestAirdrop", json::array({std::string(address), lamports, commitment_config(commitment)}));
    if (!r) return fail("Airdrop request failed: " + r.error());
    if (!r->is_string()) return fail("Airdrop request failed: invalid answer");
    auto s = Signature::parse(r->get<std::string>());
    if (!s) return fail("Airdrop request failed: " + s.error().text);
    return *s;
  });
  if (!sig) return std::unexpected(sig.error());
  // Wait until the airdrop is seen at the commitment (or failed), each query
  // under the retry rule.
  const auto deadline = std::chrono::steady_clock::now() + options.confirm_timeout;
  while (true) {
    auto status = with_retry<json>([&]() -> std::expected<json, WalletError> {
      auto r = call("getSignatureStatuses", json::array({json::array({sig->to_base58()})}));
      if (!r) return fail("Airdrop confirmation failed: " + r.error());
      if (!r->is_object() || !(*r)["value"].is_array() || (*r)["value"].empty())
        return fail("Airdrop confirmation failed: invalid answer");
      return (*r)["value"][0];
    });
    if (!status) return std::unexpected(status.error());
    if (status->is_object()) {
      if (status->contains("err") && !(*status)["err"].is_null())
        return fail("Airdrop confirmation failed: " + transaction_error_text((*status)["err"]));
      if (satisfies(*status, commitment)) return sig->to_base58();
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("Airdrop confirmation failed: not confirmed yet (signature " + sig->to_base58() + ")");
    std::this_thread::sleep_for(options.poll_interval);
  }
}

std::expected<std::string, WalletError> SolanaRpc::simulate_and_send(const zazu_solana::Transaction& tx,
                                                                     const LandingWindow& window,
                                                                     const BeforeSend& before_send) const {
  return simulate_then_send(*this, tx, window, before_send).result;
}

std::expected<OwnMessage, WalletError> SolanaRpc::own_message(std::span<const zazu_solana::Instruction> ixs,
                                                              const Pubkey& payer) const {
  const SolanaRpc before = read_before_send(*this);
  auto bh = before.get_latest_blockhash();
  if (!bh && stopping(*this)) return fail_stopping("Transaction not sent");
  if (!bh) return fail("Failed to get blockhash: " + failed_before_send(before, std::move(bh.error())));
  auto msg = zazu_solana::compile_legacy_message(ixs, payer, bh->hash);
  if (!msg) return fail("Transaction failed: " + msg.error().text);
  return OwnMessage(std::move(*msg), bh->window);
}

std::expected<OwnMessage, WalletError> SolanaRpc::transfer_message(const Pubkey& sender, std::string_view to,
                                                                  std::uint64_t lamports) const {
  auto to_key = Pubkey::parse(to);
  if (!to_key) return fail("Invalid recipient address: " + to_key.error().text);
  const zazu_solana::Instruction ix = zazu_solana::system_transfer(sender, *to_key, lamports);
  return own_message(std::span(&ix, 1), sender);
}

std::expected<OwnMessage, WalletError> SolanaRpc::token_transfer_message(const Pubkey& sender, std::string_view to,
                                                                        std::string_view mint, std::uint64_t amount,
                                                                        std::uint8_t decimals) const {
  auto to_key = Pubkey::parse(to);
  if (!to_key) return fail("Invalid recipient address: " + to_key.error().text);
  auto mint_key = Pubkey::parse(mint);
  if (!mint_key) return fail("Invalid mint address: " + mint_key.error().text);
  const Pubkey program = read_before_send(*this).detect_program_owner(*mint_key).value_or(zazu_solana::token_program());
  const Pubkey source = zazu_solana::associated_token_address(sender, program, *mint_key);
  const Pubkey destination = zazu_solana::associated_token_address(*to_key, program, *mint_key);

  std::vector<zazu_solana::Instruction> ixs;
  auto dest = read_before_send(*this).get_account_info(destination);
  if (!dest || !dest->has_value()) {
    // Idempotent: sends to one new recipient at once each create it, and
    // all land.
    ixs.push_back(zazu_solana::create_associated_token_account_idempotent(sender, *to_key, *mint_key, program));
  } else if ((*dest)->owner != zazu_solana::token_program() && (*dest)->owner != zazu_solana::token_2022_program()) {
    return fail("Recipient ATA exists but is not a token account: " + destination.to_base58());
  }
  ixs.push_back(zazu_solana::token_transfer_checked(program, source, *mint_key, destination, sender, amount, decimals));
  return own_message(ixs, sender);
}

std::expected<std::string, WalletError> SolanaRpc::sign_and_send(OwnMessage message, const Keypair& signer,
                                                                 const BeforeSend& before_send) const {
  const Keypair* signers[] = {&signer};
  // The blockhashes whose transaction was another's, and how long a newer
  // one is waited for (from the first).
  std::vector<zazu_solana::Hash> tried;
  std::optional<std::chrono::steady_clock::time_point> until;
  for (;;) {
    auto tx = zazu_solana::sign_legacy(message.message_, signers);
    if (!tx) return fail("Transaction failed: " + tx.error().text);
    SendTry sent = simulate_then_send(*this, *tx, message.window_, before_send);
    if (!sent.taken) return std::move(sent.result);
    // The same instructions, over a newer blockhash: a transaction of its own.
    tried.push_back(message.message_.recent_blockhash);
    if (!until) until = std::chrono::steady_clock::now() + options.newer_blockhash_wait;
    auto newer = newer_blockhash(*this, tried, message.window_.from_slot, *until);
    if (!newer && stopping(*this)) return fail_stopping("Transaction not sent");
    if (!newer) return std::move(sent.result);
    message.message_.recent_blockhash = newer->hash;
    message.window_ = newer->window;
  }
}

std::expected<std::string, WalletError> SolanaRpc::send_lamports(const Keypair& sender, std::string_view to, std::uint64_t lamports) const {
  auto msg = transfer_message(sender.pubkey(), to, lamports);
  if (!msg) return std::unexpected(msg.error());
  return sign_and_send(std::move(*msg), sender);
}

std::expected<std::string, WalletError> SolanaRpc::send_spl_token(const Keypair& sender, std::string_view to, std::string_view mint,
                                                                  std::uint64_t amount, std::uint8_t decimals) const {
  auto msg = token_transfer_message(sender.pubkey(), to, mint, amount, decimals);
  if (!msg) return std::unexpected(msg.error());
  return sign_and_send(std::move(*msg), sender);
}

std::expected<std::string, WalletError> SolanaRpc::close_token_account(const Keypair& owner, std::string_view token_account,
                                                                       std::string_view destination) const {
  auto account = Pubkey::parse(token_account);
  if (!account) return fail("Invalid token account address: " + account.error().text);
  auto dest = Pubkey::parse(destination);
  if (!dest) return fail("Invalid recipient address: " + dest.error().text);
  const Pubkey program = read_before_send(*this).detect_program_owner(*account).value_or(zazu_solana::token_program());
  const zazu_solana::Instruction ix = zazu_solana::token_close_account(program, *account, *dest, owner.pubkey());
  auto msg = own_message(std::span(&ix, 1), owner.pubkey());
  if (!msg) return std::unexpected(std::move(msg.error()));
  return sign_and_send(std::move(*msg), owner);
}

std::expected<std::string, WalletError> SolanaRpc::send_versioned_transaction(zazu_solana::VersionedTransaction tx,
                                                                              const Keypair& signer,
                                                                              std::string_view what,
                                                                              const BeforeSend& before_send) const {
  const std::string failed = std::string(what) + " transaction failed";
  if (tx.signatures.empty()) return fail("Transaction has no signature slots");
  // A transaction built by someone else is signed only when this wallet pays
  // its fee and no other signature is asked for.
  const auto& header = zazu_solana::header_of(tx.message);
  const auto& keys = zazu_solana::static_keys_of(tx.message);
  if (keys.empty() || keys[0] != signer.pubkey())
    return fail(failed + ": the transaction's fee payer is not the signing wallet");
  if (header.num_required_signatures != 1 || tx.signatures.size() != 1)
    return fail(failed + ": the transaction asks for signatures other than the wallet's");

  // Its blockhash was had elsewhere, its own life not known here: judged by
  // that blockhash as the endpoint reports it, from the slot where the
  // endpoint first reported it valid (a node ahead of the endpoint's may
  // have handed it out: not known there yet, it is never judged). A durable
  // nonce has no life in block heights.
  std::optional<LandingWindow> window;
  const std::string blockhash = zazu_solana::blockhash_of(tx.message).to_base58();
  if (!uses_durable_nonce(tx.message))
    if (auto v = read_validity(read_before_send(*this), blockhash, 0); v && v->valid)
      window = LandingWindow{v->slot, kLifeOfItsBlockhash};
  const auto message = zazu_solana::serialize(tx.message);
  tx.signatures[0] = signer.sign(message);
  const Signature sig = tx.signatures[0];
  return send_and_await(*this, b64(zazu_solana::serialize(tx)), {{"encoding", "base64"}}, sig,
                        zazu_solana::blockhash_of(tx.message), signer.pubkey(), window, before_send,
                        {failed, std::string(what) + " transaction not sent", std::string(what) + " transaction"})
      .result;
}

Fate SolanaRpc::fate_of(const SentTransaction& sent) const {
  auto sig = Signature::parse(sent.signature);
  if (!sig) return {Fate::Kind::Unknown, "invalid signature: " + sig.error().text};
  if (!sent.genesis.empty())
    if (auto why = not_its_network(*this, sent.genesis)) return {Fate::Kind::Unknown, std::move(*why), true};
  const Outcome o = await_outcome(*this, sent, true);
  switch (o.kind) {
    case Outcome::Kind::Confirmed: return {Fate::Kind::Landed, {}};
    case Outcome::Kind::Failed: return {Fate::Kind::Failed, o.text};
    case Outcome::Kind::Expired: return {Fate::Kind::CannotLand, {}};
    case Outcome::Kind::Unknown: break;
  }
  return {Fate::Kind::Unknown, o.text};
}

std::expected<std::string, WalletError> SolanaRpc::genesis_hash() const {
  return with_retry<std::string>([&]() -> std::expected<std::string, WalletError> {
    auto r = request("getGenesisHash", json::array());
    if (!r) return std::unexpected(std::move(r.error()));
    if (!r->is_string()) return fail("its answer is not a genesis hash");
    auto bytes = zazu_solana::base58_decode(r->get_ref<const std::string&>());
    if (!bytes || bytes->size() != 32) return fail("its answer is not a genesis hash");
    return r->get<std::string>();
  });
}

std::string network_of_genesis(std::string_view genesis) {
  return zazu_config::wallet::chain_name(zazu_config::wallet::chain_id_of_genesis(genesis));
}

SolanaRpc read_before_send(const SolanaRpc& rpc) {
  SolanaRpc bounded = rpc;
  const auto bound = std::chrono::steady_clock::now() + kNetworkReadBound;
  bounded.options.deadline = rpc.options.deadline ? std::min(*rpc.options.deadline, bound) : bound;
  bounded.options.before_hand_over = true;
  return bounded;
}

std::string failed_before_send(const SolanaRpc& bounded, std::string cause) {
  // Ended at its bound (the exchange's own clock may stop a moment short).
  constexpr std::chrono::milliseconds kGrace{100};
  if (!bounded.options.deadline || std::chrono::steady_clock::now() + kGrace < *bounded.options.deadline) return cause;
  const std::string endpoint = zazu_http::server::web_origin(bounded.url).value_or("the endpoint");
  return "no answer from " + endpoint + " within " + std::to_string(kNetworkReadBound.count()) + " s (" + cause + ")";
}

}  // namespace zazu_wallet::rpc
