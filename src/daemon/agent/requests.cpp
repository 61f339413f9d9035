/*
 * Turns agent requests and what became of them into the words and facts a human sees. The string
 * helpers at the top mask and cut agent text, and the description, fact and fate builders below
 * reuse them. Facts that differ by request type come from Handler<R>, through std::visit and
 * member pointers whose null value means the request has no such field. The cost builders return
 * their text together with an upper bound in lamports, against which a transaction built after
 * approval is compared.
 */
#include "daemon/agent/requests.hpp"

#include <type_traits>
#include <variant>

#include "base/utf8.hpp"
#include "daemon/agent/all.hpp"
#include "daemon/agent_texts.hpp"
#include "model/model.hpp"
#include "wallet/amounts.hpp"
#include "wallet/effects.hpp"
#include "wallet/swap/clients.hpp"
#include "wallet/swap/tokens.hpp"

namespace vevad::agent {

namespace req = zazu_proto::mcp_request;

// The two limits differ: fields such as mints and addresses get kMaxFieldChars, names get
// kMaxNameChars. Code that searches a description for a name must use the same function that wrote
// it, or a masked or cut name will not match.
std::string shown(const std::string& agent_text) { return zazu_base::outside_text(agent_text, zazu_base::kMaxFieldChars); }
std::string agent_name(const std::string& agent_text) { return zazu_base::outside_text(agent_text, zazu_base::kMaxNameChars); }
std::string agent_amount(const std::string& agent_text) {
  // Text that does not read as an amount is still shown, masked and cut, so a description can be
  // made before the handler's run checks the amount and refuses it.
  if (auto plain = zazu_wallet::rpc::plain_amount_text(agent_text)) return *plain;
  return shown(agent_text);
}

std::string listed(const std::vector<std::string>& v, std::string (*show)(const std::string&)) {
  std::string out;
  // With 12 entries the first 10 are joined by commas and " and 2 more" follows; with exactly 10
  // nothing is counted. Each entry goes through `show` on its own, so a long one is cut without
  // hiding its neighbours.
  for (std::size_t i = 0; i < v.size() && i < kListedEntries; ++i) out += (i ? ", " : "") + show(v[i]);
  if (v.size() > kListedEntries) out += " and " + std::to_string(v.size() - kListedEntries) + " more";
  return out;
}
std::string quoted_name(const std::string& s) { return "'" + agent_name(s) + "'"; }

namespace {

// A swap's token as the human reads it: its symbol where the token table
// knows it (the wrapped SOL mint is the SOL swapped), else its mint.
std::string swap_token(const std::string& mint) {
  // Tested before the table, since the table's answer for this mint would name the wrapped token,
  // which is what token_symbol wants and a swap does not.
  if (mint == zazu_wallet::swap::kWrappedSolMint) return "SOL";
  if (auto [symbol, name] = zazu_wallet::lookup_well_known_token(mint); symbol) return *symbol;
  return shown(mint);
}

// A sent token as the human reads it: its symbol where the token table knows
// its mint (the wrapped SOL mint is wSOL here: it is that token that moves),
// else its mint.
std::string token_symbol(const std::string& mint) {
  if (auto [symbol, name] = zazu_wallet::lookup_well_known_token(mint); symbol) return *symbol;
  return shown(mint);
}

// "Swap 1.5 SOL → USDC in 'main' (SOL So11…, USDC EPjF…; ": the pair by
// symbol, and the mint behind each symbol, for the human to check.
std::string swap_head(const req::WalletSwap& r) {
  // The parenthesis opened in this text is left open on purpose: both callers add the slippage and
  // close it.
  const std::string in = swap_token(r.input_mint), out = swap_token(r.output_mint);
  std::string d = "Swap " + agent_amount(r.amount) + " " + in + " \u2192 " + out + " in '" + agent_name(r.wallet_name) + "' (";
  std::string mints;
  // A mint without a known symbol already stands in the pair as shown(mint), so the comparison is
  // equal and it is not repeated. When neither token has a symbol, `mints` stays empty and the
  // slippage follows the parenthesis directly.
  for (const auto& [symbol, mint] : {std::pair{in, r.input_mint}, std::pair{out, r.output_mint}})
    if (symbol != shown(mint)) mints += (mints.empty() ? "" : ", ") + symbol + " " + shown(mint);
  if (!mints.empty()) d += mints + "; ";
  return d;
}

}  // namespace

std::string swap_description_without_quote(const req::WalletSwap& r) {
  // The default must be the one the swap's run falls back on, or the human would approve a
  // slippage other than the one used.
  const std::uint16_t bps = r.slippage_bps.value_or(zazu_proto::kDefaultSlippageBps);
  return swap_head(r) + "max slippage " + std::to_string(bps) + " bps; minimum output: the quoted amount less " +
         zazu_wallet::swap::bps_to_percent(bps) + "%)";
}

namespace {
std::string sol(std::uint64_t lamports) { return zazu_wallet::rpc::exact_sol_text(lamports) + " SOL"; }
}  // namespace

std::string send_cost_figures(const zazu_service::SendCost& cost, bool token) {
  std::string d = "the network fee of " + sol(cost.fee);
  // Zero rent is worth a remark only for a token; for SOL the text ends after the fee.
  if (cost.rent > 0) d += " and " + sol(cost.rent) + " rent to open the recipient's account of this token";
  else if (token) d += " (the recipient holds an account of this token: no rent)";
  return d;
}

CostsShown send_costs_shown(const zazu_service::Result<zazu_service::SendCost>& cost, bool token) {
  // Without figures there is no bound, and beyond_approval then refuses to send under that
  // approval and asks again with the figures of the built transaction.
  if (!cost) {
    return {token ? "; the network fee and, when the recipient has no account of this token yet, the rent to open "
                    "one also leave the wallet: they could not be read (" + cost.error().text + ")"
                  : "; the network fee also leaves the wallet: it could not be read (" + cost.error().text + ")",
            std::nullopt};
  }
  std::string d = "; also leaves the wallet: " + send_cost_figures(*cost, token);
  std::uint64_t most;
  // A fee of 5000 and a rent of 2039280 give a bound of 2044280 lamports, and a transaction
  // costing one more is held back. A sum that does not fit is pinned to the maximum, because a
  // wrapped one would be a falsely small bound.
  if (__builtin_add_overflow(cost->fee, cost->rent, &most)) most = UINT64_MAX;
  return {std::move(d), most};
}

CostsShown swap_costs_shown(const zazu_service::Result<std::uint64_t>& signature_fee,
                            const zazu_service::Result<std::uint64_t>& rent, const std::string& output_mint) {
  std::string d = "; also leaves the wallet: the network fee (";
  d += signature_fee ? sol(*signature_fee) + " for its signature"
                     : "its signature's fee could not be read (" + signature_fee.error().text + ")";
  d += ", and the priority fee its route sets when the swap is built, at most " +
       sol(zazu_wallet::rpc::kMaxPriorityFeeLamports) + ")";
  std::optional<std::uint64_t> most;
  // Both figures are needed for a bound. If either could not be read, `most` stays empty even
  // though the text still shows the one that could.
  if (signature_fee && rent) {
    // The first operand is widened so the whole sum is done in 128 bits, where three 64-bit values
    // cannot overflow; the result is then clamped to 64 bits. The priority fee enters at its
    // ceiling, as the real one is set only when the swap is built.
    const unsigned __int128 sum = static_cast<unsigned __int128>(*signature_fee) +
                                  zazu_wallet::rpc::kMaxPriorityFeeLamports + *rent;
    most = sum > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(sum);
  }
  // A swap to SOL opens no account of the wallet's: the wrapped SOL is
  // unwrapped in the same transaction.
  if (output_mint == zazu_wallet::swap::kWrappedSolMint && rent && *rent == 0) return {std::move(d), most};
  const std::string out = swap_token(output_mint);
  // An unread rent is told apart from a rent of zero: the first says the need for an account is
  // unknown, the second that the account exists.
  if (!rent)
    return {d + "; whether the wallet must open an account of " + out + " (and pay its rent) could not be read (" +
                rent.error().text + ")",
            most};
  if (*rent == 0) return {d + " (the wallet holds an account of " + out + ": no rent)", most};
  return {d + " and " + sol(*rent) + " rent to open the wallet's account of " + out +
              " (kept in that account; returned when it is closed)",
          most};
}

std::string swap_description(const req::WalletSwap& r, const QuoteShown& q) {
  const std::uint16_t bps = r.slippage_bps.value_or(zazu_proto::kDefaultSlippageBps);
  // Every figure of the quote in the output token's unit.
  const std::string unit = " " + swap_token(r.output_mint);
  std::string d = swap_head(r) + "max slippage " + std::to_string(bps) + " bps; " + q.platform + " quote: " + q.expected +
                  unit + " expected, at least " + q.minimum + unit + ", which this approval binds; ";
  // An empty `reference` is the sign that no second quote was had, and only then is `unchecked`
  // shown as the reason.
  d += q.reference.empty() ? "no independent quote could check it (" + q.unchecked + ")"
                           : q.reference_platform + " quotes " + q.reference + unit;
  // Closes the parenthesis swap_head opened, so the costs read as a clause of their own after it.
  d += ")" + q.costs;
  return zazu_base::outside_text(d, zazu_base::kMaxDescriptionChars);
}

std::string extract_request_id(const zazu_proto::McpRequest& request) { return request.request_id().value_or(""); }

std::string request_action_name(const zazu_proto::McpRequest& request) {
  return std::visit([](const auto& r) { return std::string(Handler<std::decay_t<decltype(r)>>::action); }, request.v);
}

const std::string* requested_amount(const zazu_proto::McpRequest& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        // `member` is either a pointer to a string member or nullptr. The branch must be `if
        // constexpr`, since `r.*member` does not compile for a null one. The pointer returned
        // reaches into `request` and is valid only while that lives.
        constexpr auto member = Handler<std::decay_t<decltype(r)>>::amount;
        if constexpr (std::is_null_pointer_v<std::decay_t<decltype(member)>>) return nullptr;
        else return &(r.*member);
      },
      request.v);
}

const std::string* signing_wallet(const zazu_proto::McpRequest& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        using H = Handler<std::decay_t<decltype(r)>>;
        // Both facts are required: a request that names a wallet but moves no amount gives none
        // here, while named_wallet still gives its wallet.
        if constexpr (std::is_null_pointer_v<std::decay_t<decltype(H::amount)>> ||
                      std::is_null_pointer_v<std::decay_t<decltype(H::wallet)>>)
          return nullptr;
        else return &(r.*H::wallet);
      },
      request.v);
}

zazu_db::RequestFacts request_facts(const zazu_proto::McpRequest& request) {
  return std::visit(
      [](const auto& r) {
        using H = Handler<std::decay_t<decltype(r)>>;
        zazu_db::RequestFacts f;
        if constexpr (!std::is_null_pointer_v<std::decay_t<decltype(H::wallet)>>) f.wallet = agent_name(r.*H::wallet);
        if constexpr (!std::is_null_pointer_v<std::decay_t<decltype(H::amount)>>) {
          f.amount = agent_amount(r.*H::amount);
          // The token is chosen by which members the request type has: `input_mint` marks a swap,
          // `mint` a token send, and an amount with neither is in SOL. A new type that moves
          // another token under a different member name would be labelled SOL.
          if constexpr (requires { r.input_mint; }) f.token = swap_token(r.input_mint);
          else if constexpr (requires { r.mint; }) f.token = token_symbol(r.mint);
          else f.token = "SOL";
        }
        if constexpr (requires { r.recipient; }) f.recipient = shown(r.recipient);
        if constexpr (requires { r.output_mint; }) f.to_token = swap_token(r.output_mint);
        return f;
      },
      request.v);
}

const std::string* named_wallet(const zazu_proto::McpRequest& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        constexpr auto member = Handler<std::decay_t<decltype(r)>>::wallet;
        if constexpr (std::is_null_pointer_v<std::decay_t<decltype(member)>>) return nullptr;
        else return &(r.*member);
      },
      request.v);
}

std::string with_network(const std::string& description, const std::string& wallet_name, const std::string& network) {
  const std::string quoted = quoted_name(wallet_name);
  // The name is searched in its quoted, masked form, as the descriptions write it, so a name that
  // was cut there is still found.
  const auto at = description.find(quoted);
  std::string out = description;
  if (at == std::string::npos) out = "On " + network + ": " + description;
  else out.insert(at + quoted.size(), " on " + network);
  // The insertion can push a description already at its limit past it, so the limit is applied
  // again.
  return zazu_base::outside_text(out, zazu_base::kMaxDescriptionChars);
}

std::string request_description(const zazu_proto::McpRequest& request) {
  auto describe = [](const auto& r) { return Handler<std::decay_t<decltype(r)>>::describe(r); };
  return zazu_base::outside_text(std::visit(describe, request.v), zazu_base::kMaxDescriptionChars);
}

namespace {

namespace t = agent_texts;

// The texts passed in open a parenthesis before the signature; this closes it.
std::string with_signature(const char* text, const std::optional<std::string>& signature) {
  return std::string(text) + signature.value_or("") + ")";
}

// What an approved or refused request's row says of it.
std::string fate_of_row(const zazu_db::StoredRequest& r) {
  using zazu_db::RequestOutcome;
  // An empty stored signature counts as none, so no text ends in empty parentheses.
  const bool signed_one = r.tx_signature && !r.tx_signature->empty();
  const std::string reason = r.outcome_reason.value_or("");
  // With no outcome yet the status decides: pending waits, denied was not run, and any other
  // status is told as running.
  if (!r.outcome) {
    if (r.status == zazu_wallet::RequestStatus::Pending) return t::kFirstWaits;
    if (r.status == zazu_wallet::RequestStatus::Denied) return t::kFirstNotRun + std::string("denied");
    return t::kFirstRunning;
  }
  switch (*r.outcome) {
    case RequestOutcome::Success:
      return signed_one ? with_signature(t::kFirstLanded, r.tx_signature) : std::string(t::kFirstAnswered);
    case RequestOutcome::Failed: return t::kFirstFailed + reason;
    case RequestOutcome::Unknown:
      return signed_one ? with_signature(t::kFirstNotConfirmed, r.tx_signature) : std::string(t::kFirstNotKnown);
    case RequestOutcome::Expired:
    case RequestOutcome::NotDelivered:
    case RequestOutcome::Closed:
      // These three ended without being run; when no reason was stored, the outcome's own name
      // stands in for it.
      return t::kFirstNotRun + (reason.empty() ? std::string(zazu_db::to_string(*r.outcome)) : reason);
    case RequestOutcome::NotRecorded: return t::kFirstNotRecorded;
  }
  // Reached only by a value outside the cases above, which is told as not known rather than as a
  // success or failure.
  return t::kFirstNotKnown;
}

// What the key's use that ran it says.
std::string fate_of_use(const zazu_db::SlkDb::UseOfRequest& u) {
  const bool signed_one = u.tx_id && !u.tx_id->empty();
  const std::string error = u.error.value_or("");
  // The state is looked at before `success`, so a use still in flight or unknown is never told as
  // failed.
  if (u.state == "in_flight") return t::kFirstRunning;
  if (u.state == "unknown")
    return signed_one ? with_signature(t::kFirstNotConfirmed, u.tx_id) : std::string(t::kFirstNotKnown);
  if (u.state == "refused") return t::kFirstRefused + error;
  if (u.success) return signed_one ? with_signature(t::kFirstLanded, u.tx_id) : std::string(t::kFirstAnswered);
  // Must come before the plain failure: a use given back though it had a signature is told with
  // that signature, so it can be looked up.
  if (u.given_back && signed_one) return with_signature(t::kFirstFoundNowhere, u.tx_id);
  return t::kFirstFailed + error;
}

}  // namespace

std::string duplicate_id_text(const zazu_service::ServiceState& s, const std::string& request_id) {
  std::string text = t::kDuplicatePrefix + request_id + t::kDuplicateSuffix;
  // A request the human decided (or decides) is told by its row, one a key
  // ran by the key's use. Neither kept (a read, or a request still holding
  // its id): nothing more is said.
  if (auto row = s.request_store().find_request(request_id); row && *row)
    return text + ": " + fate_of_row(**row);
  // Asked only when the store gave no row, whether because none exists or because the lookup
  // failed; if this gives nothing either, the plain duplicate text goes out.
  if (auto use = s.key_store().use_of_request(request_id); use && *use) return text + ": " + fate_of_use(**use);
  return text;
}

}  // namespace vevad::agent
