/*
 * Asks the Jupiter and Raydium aggregators for swap quotes and ready-built Solana transactions,
 * and decides whether the wallet should accept them. Each client turns an HTTP answer into a
 * SwapQuote and later takes that quote back to request a transaction, so the quote's raw_response
 * has to survive unchanged between the two calls. The dispatcher asks one platform and falls back
 * to the other, can measure a quote against the other platform's, and simulates a transaction
 * before handing it out. check_reference and checked_transaction are separate steps: neither calls
 * the other. Failures travel as SwapError values in std::expected.
 */
#include "wallet/swap/clients.hpp"

#include <algorithm>

#include <cstdio>

#include "base/encoding.hpp"
#include "json/json.hpp"
#include "wallet/amounts.hpp"
#include "wallet/rpc.hpp"
#include "wallet/swap/tokens.hpp"
#include "wallet/swap/web.hpp"
#include "wallet/tokens.hpp"

namespace zazu_wallet::swap {

using nlohmann::json;

namespace {

// ---------------------------------------------------------------- answers

struct JupiterSwapInfo {
  std::string amm_key;
  // When a step has no label, JupiterClient::quote() shows the first eight characters of amm_key
  // instead.
  std::optional<std::string> label;
  std::string input_mint, output_mint, in_amount, out_amount;
  std::string fee_amount, fee_mint;
  static constexpr auto json_table() {
    using T = JupiterSwapInfo;
    using zazu_json::field;
    return zazu_json::table<T>("JupiterSwapInfo", field("ammKey", &T::amm_key), field("label", &T::label),
                               field("inputMint", &T::input_mint), field("outputMint", &T::output_mint),
                               field("inAmount", &T::in_amount), field("outAmount", &T::out_amount),
                               field("feeAmount", &T::fee_amount, zazu_json::kDefault),
                               field("feeMint", &T::fee_mint, zazu_json::kDefault))
        .objects_only();
  }
};

struct JupiterRoutePlan {
  JupiterSwapInfo swap_info;
  std::uint8_t percent = 0;
  static constexpr auto json_table() {
    using T = JupiterRoutePlan;
    using zazu_json::field;
    return zazu_json::table<T>("JupiterRoutePlan", field("swapInfo", &T::swap_info), field("percent", &T::percent, zazu_json::kDefault))
        .objects_only();
  }
};

struct JupiterQuoteResponse {
  // Amounts stay text here; JupiterClient::quote() turns them into integers and names the field
  // that fails. other_amount_threshold becomes the quote's min_out_amount.
  std::string input_mint, output_mint, in_amount, out_amount, other_amount_threshold;
  std::string price_impact_pct;
  std::vector<JupiterRoutePlan> route_plan;
  static constexpr auto json_table() {
    using T = JupiterQuoteResponse;
    using zazu_json::field;
    return zazu_json::table<T>("JupiterQuoteResponse", field("inputMint", &T::input_mint), field("outputMint", &T::output_mint),
                               field("inAmount", &T::in_amount), field("outAmount", &T::out_amount),
                               field("otherAmountThreshold", &T::other_amount_threshold),
                               field("priceImpactPct", &T::price_impact_pct, zazu_json::kDefault),
                               field("routePlan", &T::route_plan, zazu_json::kDefault))
        .objects_only();
  }
};

struct JupiterSwapResponse {
  // Base64 text of a whole transaction; decode_checked() unpacks and tests it.
  std::string swap_transaction;
  static constexpr auto json_table() {
    using T = JupiterSwapResponse;
    return zazu_json::table<T>("JupiterSwapResponse", zazu_json::field("swapTransaction", &T::swap_transaction)).objects_only();
  }
};

// The answer is read without mints or an input amount, so RaydiumClient::quote() fills those parts
// of the SwapQuote from the request.
struct RaydiumQuoteData {
  std::string output_amount, min_output_amount, price_impact;
  static constexpr auto json_table() {
    using T = RaydiumQuoteData;
    using zazu_json::field;
    return zazu_json::table<T>("RaydiumQuoteData", field("outputAmount", &T::output_amount),
                               field("minOutputAmount", &T::min_output_amount), field("priceImpact", &T::price_impact))
        .objects_only();
  }
};

// The order of tests matters to the caller: success false means no route, while success without
// data is reported as a faulty answer.
struct RaydiumQuoteResponse {
  bool success = false;
  std::optional<RaydiumQuoteData> data;
  std::optional<std::string> msg;
  static constexpr auto json_table() {
    using T = RaydiumQuoteResponse;
    using zazu_json::field;
    return zazu_json::table<T>("RaydiumQuoteResponse", field("success", &T::success), field("data", &T::data), field("msg", &T::msg))
        .objects_only();
  }
};

struct RaydiumSwapData {
  std::string transaction;
  static constexpr auto json_table() {
    using T = RaydiumSwapData;
    return zazu_json::table<T>("RaydiumSwapData", zazu_json::field("transaction", &T::transaction)).objects_only();
  }
};

// Same envelope as the quote's, but here a false success is reported with msg, or with "unknown
// error" when msg is absent.
struct RaydiumSwapResponse {
  bool success = false;
  std::optional<RaydiumSwapData> data;
  std::optional<std::string> msg;
  static constexpr auto json_table() {
    using T = RaydiumSwapResponse;
    using zazu_json::field;
    return zazu_json::table<T>("RaydiumSwapResponse", field("success", &T::success), field("data", &T::data), field("msg", &T::msg))
        .objects_only();
  }
};

// ---------------------------------------------------------------- checks

std::expected<void, SwapError> check_mints(std::string_view platform, std::string_view input, std::string_view output) {
  // The input is tested first, so when both mints are malformed the error names the input. This
  // looks at the text form alone; it does not ask the chain whether the mint exists.
  for (auto m : {input, output})
    if (!web::is_pubkey_text(m)) return std::unexpected(SwapError::unknown_token(std::string(m)));
  (void)platform;
  return {};
}

// Mints with built-in decimals are answered without calling the lookup. Others need it, and an
// empty lookup is an error rather than a guess, because wrong decimals would misstate amounts by
// powers of ten.
std::expected<std::uint8_t, SwapError> decimals(std::string_view platform, const DecimalsLookup& lookup, std::string_view mint) {
  if (has_known_decimals(mint)) return decimals_for_mint(mint);
  if (!lookup) return std::unexpected(SwapError::http(std::string(platform) + " quote failed: decimals of mint " + std::string(mint) + " unknown"));
  auto d = lookup(mint);
  if (!d) return std::unexpected(SwapError::http(std::string(platform) + " quote failed: decimals of mint " + std::string(mint) + ": " + d.error()));
  return *d;
}

// Decodes the aggregator's transaction and refuses one that this wallet
// should not sign: another fee payer, or signatures besides the wallet's.
std::expected<zazu_solana::VersionedTransaction, SwapError> decode_checked(std::string_view platform, const std::string& base64,
                                                                           const zazu_solana::Pubkey& wallet) {
  // The text goes through two decoders, base64 and then the transaction format, each with its own
  // error, before any field of the transaction is judged.
  auto bytes = zazu_base::base64_decode(base64);
  if (!bytes) return std::unexpected(SwapError::deserialize("Base64 decode: invalid base64 text"));
  auto tx = zazu_solana::parse_versioned_transaction(*bytes);
  if (!tx) return std::unexpected(SwapError::deserialize("Transaction decode: " + tx.error().text));
  const auto& keys = zazu_solana::static_keys_of(tx->message);
  const auto& header = zazu_solana::header_of(tx->message);
  const std::string refused = std::string(platform) + " swap transaction refused: ";
  // In a Solana message the first static key pays the fee. The empty test has to come first, since
  // keys[0] needs at least one key.
  if (keys.empty() || keys[0] != wallet) return std::unexpected(SwapError::refused(refused + "its fee payer is not the wallet"));
  // The header's count and the signature list must both be exactly one. Solana lists signer keys
  // first, so together with the fee payer test this makes the wallet the sole required signer.
  if (header.num_required_signatures != 1 || tx->signatures.size() != 1)
    return std::unexpected(SwapError::refused(refused + "it asks for signatures other than the wallet's"));
  return std::move(*tx);
}

// The client chooses between keyed_url and public_url by the same test of api_key, so the header
// and the URL must keep following one condition.
web::Headers jupiter_headers(const std::optional<std::string>& key) {
  if (key) return {{"x-api-key", *key}};
  return {};
}
// The key travels as a bearer token here, and base_url is the same with or without it.
web::Headers raydium_headers(const std::optional<std::string>& key) {
  if (key) return {{"Authorization", "Bearer " + *key}};
  return {};
}

}  // namespace

// The returned function keeps its own copy of `r`, so it does not depend on the caller's object
// staying alive. A failure is narrowed to its detail text, which decimals() appends after the
// mint.
DecimalsLookup decimals_from(const rpc::SolanaRpc& r) {
  return [r](std::string_view mint) -> std::expected<std::uint8_t, std::string> {
    auto d = rpc::get_mint_decimals(r, mint);
    if (!d) return std::unexpected(d.error().detail);
    return *d;
  };
}

// Nothing is simulated here: the check runs when the dispatcher calls the returned function, which
// also holds its own copy of `r`.
EffectCheck effects_from(const rpc::SolanaRpc& r) {
  return [r](const zazu_solana::VersionedTransaction& tx, const zazu_solana::Pubkey& wallet, const rpc::AllowedEffect& allowed) {
    return rpc::check_transaction_effect(r, tx, wallet, allowed);
  };
}

// Takes the stricter of the platform's threshold and the minimum that the slippage gives. For an
// output of 1,000 at 50 bps the slippage gives 995: a platform threshold of 990 yields 995, one of
// 997 yields 997.
std::uint64_t bound_minimum(const SwapQuote& quote) {
  return std::max(quote.min_out_amount, minimum_output(quote.out_amount, quote.slippage_bps));
}

// Restates the quote as limits for the simulation: one entry for spending in_amount of the input
// mint, and one for receiving at least bound_minimum() of the output mint. The decimals go along
// with each raw amount.
rpc::AllowedEffect allowed_by(const SwapQuote& quote) {
  rpc::AllowedEffect a;
  a.basis = "the quote";
  a.may_spend.push_back({zazu_solana::Pubkey::parse(quote.input_mint).value_or(zazu_solana::Pubkey{}), quote.in_amount,
                         quote.input_decimals});
  a.must_receive.push_back({zazu_solana::Pubkey::parse(quote.output_mint).value_or(zazu_solana::Pubkey{}),
                            bound_minimum(quote),
                            quote.output_decimals});
  return a;
}

namespace {

// `amount` less `bps` (at most 10,000) of it, in whole raw units: rounded
// down, or up.
std::uint64_t less_bps_down(std::uint64_t amount, unsigned bps) {
  // Without this cap the unsigned subtraction below would wrap for bps above 10,000. With it,
  // 12,000 bps counts as 10,000 and the result is 0.
  bps = std::min(bps, 10'000u);
  // The product can exceed 64 bits, hence the 128-bit step; the quotient is never larger than
  // `amount`, so the cast back loses nothing. 1,001 less 50 bps is 1,001 * 9,950 / 10,000 =
  // 995.995, which gives 995.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(amount) * (10'000 - bps) / 10'000);
}
std::uint64_t less_bps_up(std::uint64_t amount, unsigned bps) {
  bps = std::min(bps, 10'000u);
  // Adding 9,999 before the division lifts any remainder to the next whole unit and leaves exact
  // results alone: 1,001 less 50 bps gives 996, while 1,000 less 50 bps stays 995.
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(amount) * (10'000 - bps) + 9'999) / 10'000);
}

}  // namespace

std::uint64_t minimum_output(std::uint64_t out_amount, std::uint16_t slippage_bps) {
  // The minimum is at least one raw unit, even when the output is 0 or the slippage is 10,000 bps.
  // The type is spelled out because std::max needs both arguments to have one type.
  return std::max<std::uint64_t>(less_bps_up(out_amount, slippage_bps), 1);
}

// One basis point is 0.01 percent, so two decimals show each value in full: 50 becomes "0.50" and
// 125 becomes "1.25". The text serves both Raydium's slippage parameter and the dispatcher's error
// messages.
std::string bps_to_percent(std::uint16_t bps) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bps) / 100.0);
  return buf;
}

// ---------------------------------------------------------------- Jupiter

std::expected<SwapQuote, SwapError> JupiterClient::quote(std::string_view input_mint, std::string_view output_mint,
                                                         std::uint64_t amount, std::uint16_t slippage_bps) const {
  // Malformed mints end here, before a request is made.
  if (auto ok = check_mints("Jupiter", input_mint, output_mint); !ok) return std::unexpected(ok.error());
  // The amount is in raw units and the slippage in basis points; Raydium's request below takes a
  // percentage instead.
  const std::string url = (api_key ? keyed_url : public_url) + "/quote?inputMint=" + web::query_encode(input_mint) +
                          "&outputMint=" + web::query_encode(output_mint) + "&amount=" + std::to_string(amount) +
                          "&slippageBps=" + std::to_string(slippage_bps);
  auto body = web::get(url, jupiter_headers(api_key), http);
  if (!body) return std::unexpected(SwapError::http("Jupiter quote request failed: " + body.error()));
  // The body is read twice on purpose. The generic value keeps the whole answer, including fields
  // the struct does not name, so that it can be sent back later; the struct gives typed access to
  // the few fields used here.
  auto value = zazu_json::parse_value(*body);
  if (!value) return std::unexpected(SwapError::http("Jupiter quote parse failed: " + value.error().message));
  auto answer = zazu_json::read<JupiterQuoteResponse>(*body);
  if (!answer) return std::unexpected(SwapError::http("Jupiter quote deserialize failed: " + answer.error().message));

  std::string label;
  // "direct" is set just when the loop below has no steps, so it never mixes with step names.
  if (answer->route_plan.empty()) label = "direct";
  for (const auto& step : answer->route_plan) {
    // The label is still empty at the first step, so the arrow goes between steps only. A step
    // labelled A at 60 percent and an unlabelled one with key "abcdefgh12" at 40 give "A(60%) ->
    // abcdefgh(40%)".
    if (!label.empty()) label += " -> ";
    label += step.swap_info.label ? *step.swap_info.label : step.swap_info.amm_key.substr(0, 8);
    label += "(" + std::to_string(step.percent) + "%)";
  }
  SwapQuote q;
  if (!web::parse_amount(answer->in_amount, q.in_amount)) return std::unexpected(SwapError::http("Invalid inAmount in Jupiter response"));
  if (!web::parse_amount(answer->out_amount, q.out_amount)) return std::unexpected(SwapError::http("Invalid outAmount in Jupiter response"));
  if (!web::parse_amount(answer->other_amount_threshold, q.min_out_amount))
    return std::unexpected(SwapError::http("Invalid otherAmountThreshold in Jupiter response"));
  // The quote must be for what was asked.
  if (answer->input_mint != input_mint || answer->output_mint != output_mint || q.in_amount != amount)
    return std::unexpected(SwapError::refused("Jupiter quote does not match the request (mints or input amount differ)"));
  // Decimals are looked up after the match with the request is confirmed, so an answer that is
  // refused costs no lookup.
  auto in_dec = decimals("Jupiter", mint_decimals, answer->input_mint);
  if (!in_dec) return std::unexpected(in_dec.error());
  auto out_dec = decimals("Jupiter", mint_decimals, answer->output_mint);
  if (!out_dec) return std::unexpected(out_dec.error());
  q.platform = platform_text(SwapPlatform::Jupiter);
  q.input_mint = answer->input_mint;
  q.output_mint = answer->output_mint;
  q.price_impact = answer->price_impact_pct;
  q.route_label = std::move(label);
  // swap_transaction() sends this value back as quoteResponse, so changing it would ask for a
  // transaction on other terms than those quoted.
  q.raw_response = std::move(*value);
  // The fee figure follows the same api_key test as the URL, so the two have to change together.
  q.platform_fee_bps = api_key ? 0 : 20;
  q.slippage_bps = slippage_bps;
  q.input_decimals = *in_dec;
  q.output_decimals = *out_dec;
  return q;
}

std::expected<zazu_solana::VersionedTransaction, SwapError> JupiterClient::swap_transaction(const SwapQuote& quote,
                                                                                            const zazu_solana::Pubkey& wallet) const {
  // Keys in this order: quoteResponse, userPublicKey.
  std::string body = "{\"quoteResponse\":" + quote.raw_response.dump() + ",\"userPublicKey\":" + json(wallet.to_base58()).dump() + "}";
  // The body above is joined by hand to fix the order of its two outer keys; dump() supplies the
  // quotes and escaping for the wallet's text.
  auto answer = web::post_json((api_key ? keyed_url : public_url) + "/swap", std::move(body), jupiter_headers(api_key), http);
  if (!answer) return std::unexpected(SwapError::http("Jupiter swap request failed: " + answer.error()));
  auto r = zazu_json::read<JupiterSwapResponse>(*answer);
  if (!r) return std::unexpected(SwapError::http("Jupiter swap parse failed: " + r.error().message));
  // The wallet in the body is merely a request to the service; decode_checked() tests that the
  // returned transaction really has it as fee payer and sole signer.
  return decode_checked("Jupiter", r->swap_transaction, wallet);
}

// ---------------------------------------------------------------- Raydium

std::expected<SwapQuote, SwapError> RaydiumClient::quote(std::string_view input_mint, std::string_view output_mint,
                                                         std::uint64_t amount, std::uint16_t slippage_bps) const {
  if (auto ok = check_mints("Raydium", input_mint, output_mint); !ok) return std::unexpected(ok.error());
  // One string is used for both the URL and raw_response, so the later transaction request repeats
  // exactly the slippage that was quoted.
  const std::string slippage = bps_to_percent(slippage_bps);
  const std::string url = base_url + "/compute/swap-base-in?inputMint=" + web::query_encode(input_mint) +
                          "&outputMint=" + web::query_encode(output_mint) + "&amount=" + std::to_string(amount) +
                          "&slippage=" + web::query_encode(slippage);
  auto body = web::get(url, raydium_headers(api_key), http);
  if (!body) return std::unexpected(SwapError::http("Raydium quote request failed: " + body.error()));
  auto r = zazu_json::read<RaydiumQuoteResponse>(*body);
  if (!r) return std::unexpected(SwapError::http("Raydium quote parse failed: " + r.error().message));
  // success is tested before data, so an answer that reports failure becomes "no route" whether or
  // not it carries data.
  if (!r->success) return std::unexpected(SwapError::no_route());
  if (!r->data) return std::unexpected(SwapError::http("Raydium quote response missing data"));
  SwapQuote q;
  if (!web::parse_amount(r->data->output_amount, q.out_amount))
    return std::unexpected(SwapError::http("Invalid outputAmount in Raydium response"));
  if (!web::parse_amount(r->data->min_output_amount, q.min_out_amount))
    return std::unexpected(SwapError::http("Invalid minOutputAmount in Raydium response"));
  // The request's own mints are used here, as the parsed answer has none to read or compare.
  auto in_dec = decimals("Raydium", mint_decimals, input_mint);
  if (!in_dec) return std::unexpected(in_dec.error());
  auto out_dec = decimals("Raydium", mint_decimals, output_mint);
  if (!out_dec) return std::unexpected(out_dec.error());
  q.platform = platform_text(SwapPlatform::Raydium);
  q.input_mint = input_mint;
  q.output_mint = output_mint;
  q.in_amount = amount;
  q.price_impact = r->data->price_impact;
  q.route_label = "Raydium AMM";
  // Unlike Jupiter's, this is not the service's answer but a record of the request.
  // swap_transaction() reads just "slippage" from it and takes the mints and the amount from the
  // quote's own fields.
  q.raw_response = json::object();
  q.raw_response["inputMint"] = input_mint;
  q.raw_response["outputMint"] = output_mint;
  q.raw_response["amount"] = std::to_string(amount);
  q.raw_response["slippage"] = slippage;
  q.platform_fee_bps = 0;
  q.slippage_bps = slippage_bps;
  q.input_decimals = *in_dec;
  q.output_decimals = *out_dec;
  return q;
}

std::expected<zazu_solana::VersionedTransaction, SwapError> RaydiumClient::swap_transaction(const SwapQuote& quote,
                                                                                            const zazu_solana::Pubkey& wallet) const {
  // Fallback of half a percent, used when raw_response is not an object or has no "slippage"
  // string. Quotes made by quote() above carry that string, so their own value replaces it.
  std::string slippage = "0.5";
  if (quote.raw_response.is_object())
    if (auto it = quote.raw_response.find("slippage"); it != quote.raw_response.end() && it->is_string()) slippage = it->get<std::string>();
  // Turns text into a quoted and escaped JSON string. The amount goes through it too and is
  // therefore sent as a string, not as a number.
  const auto s = [](std::string_view v) { return json(v).dump(); };
  std::string body = "{\"inputMint\":" + s(quote.input_mint) + ",\"outputMint\":" + s(quote.output_mint) +
                     ",\"amount\":" + s(std::to_string(quote.in_amount)) + ",\"slippage\":" + s(slippage) +
                     ",\"wallet\":" + s(wallet.to_base58()) + "}";
  auto answer = web::post_json(base_url + "/transaction/swap-base-in", std::move(body), raydium_headers(api_key), http);
  if (!answer) return std::unexpected(SwapError::http("Raydium swap request failed: " + answer.error()));
  auto r = zazu_json::read<RaydiumSwapResponse>(*answer);
  if (!r) return std::unexpected(SwapError::http("Raydium swap parse failed: " + r.error().message));
  // Here the service's own message is passed on, whereas the quote step turns the same flag into
  // "no route".
  if (!r->success) return std::unexpected(SwapError::http("Raydium swap transaction failed: " + r->msg.value_or("unknown error")));
  if (!r->data) return std::unexpected(SwapError::http("Raydium swap response missing data"));
  return decode_checked("Raydium", r->data->transaction, wallet);
}

// ---------------------------------------------------------------- dispatch

SwapDispatcher SwapDispatcher::create(std::optional<std::string> jupiter_api_key, std::optional<std::string> raydium_api_key,
                                      const rpc::SolanaRpc& r) {
  SwapDispatcher d;
  d.jupiter.api_key = std::move(jupiter_api_key);
  d.raydium.api_key = std::move(raydium_api_key);
  // Each client gets its own lookup with its own copy of `r`; both ask the same endpoint that
  // effects_from() uses for the simulation.
  d.jupiter.mint_decimals = decimals_from(r);
  d.raydium.mint_decimals = decimals_from(r);
  d.check_effect = effects_from(r);
  // The aggregators' exchanges end with the endpoint's: by the stop's
  // deadline once the daemon stops.
  if (const auto& stop = r.options.stop) d.jupiter.http.give_up = d.raydium.http.give_up = [stop] { return stop->past_deadline(); };
  return d;
}

std::expected<SwapQuote, SwapError> SwapDispatcher::quote(std::optional<SwapPlatform> preferred, std::string_view input_mint,
                                                          std::string_view output_mint, std::uint64_t amount,
                                                          std::uint16_t slippage_bps) const {
  // An empty optional compares unequal to Jupiter, so having no preference means that Raydium is
  // asked first.
  const SwapPlatform first = preferred == SwapPlatform::Jupiter ? SwapPlatform::Jupiter : SwapPlatform::Raydium;
  const SwapPlatform second = first == SwapPlatform::Jupiter ? SwapPlatform::Raydium : SwapPlatform::Jupiter;
  const auto ask = [&](SwapPlatform p) {
    return p == SwapPlatform::Jupiter ? jupiter.quote(input_mint, output_mint, amount, slippage_bps)
                                      : raydium.quote(input_mint, output_mint, amount, slippage_bps);
  };
  auto a = ask(first);
  // The first quote that succeeds is returned without asking the other platform, so this is a
  // fallback and not a search for the better price.
  if (a) return a;
  // Kept in case the second platform fails as well; the final error then gives both reasons in the
  // order asked, as "first: reason; second: reason".
  std::string failures = std::string(display_name(first)) + ": " + a.error().text();
  auto b = ask(second);
  if (b) return b;
  failures += "; " + std::string(display_name(second)) + ": " + b.error().text();
  return std::unexpected(SwapError::all_platforms_failed(std::move(failures)));
}

// There are three outcomes. An error means the quote is refused or its platform unknown; a filled
// reference means the quote held up against the other platform's; a filled unavailable means no
// reference was obtained and that only the quote's own amounts were tested.
std::expected<QuoteReference, SwapError> SwapDispatcher::check_reference(const SwapQuote& quote) const {
  // An unknown platform name is turned away before any request is made.
  SwapPlatform own = SwapPlatform::Jupiter;
  if (quote.platform == platform_text(SwapPlatform::Raydium)) own = SwapPlatform::Raydium;
  else if (quote.platform != platform_text(SwapPlatform::Jupiter)) return std::unexpected(SwapError::platform_not_configured(quote.platform));
  const SwapPlatform other = own == SwapPlatform::Jupiter ? SwapPlatform::Raydium : SwapPlatform::Jupiter;
  // Quotes from both platforms are shown with the same decimals, since both are for the same
  // output mint.
  const auto units = [&](std::uint64_t raw) { return rpc::token_raw_to_ui(raw, quote.output_decimals); };
  // A swap that may bring nothing is no swap: a quote of nothing is refused
  // before anything else is asked.
  if (quote.out_amount == 0)
    return std::unexpected(SwapError::refused("the " + std::string(display_name(own)) + " quote promises nothing (0 of " +
                                              quote.output_mint + ") for the amount asked"));
  // The mints, input amount and slippage are repeated exactly; otherwise the two outputs could not
  // be compared.
  auto ref = other == SwapPlatform::Jupiter ? jupiter.quote(quote.input_mint, quote.output_mint, quote.in_amount, quote.slippage_bps)
                                            : raydium.quote(quote.input_mint, quote.output_mint, quote.in_amount, quote.slippage_bps);
  QuoteReference out;
  // Nor one whose own minimum is nothing (what the platform's transaction
  // would accept on chain), whatever the reference says.
  const auto own_minimum = [&]() -> std::expected<void, SwapError> {
    // Called on both paths below. When a reference exists the margin is tested first, so a quote
    // that fails both tests is reported for its price.
    if (quote.min_out_amount > 0) return {};
    return std::unexpected(SwapError::refused("the " + std::string(display_name(own)) + " quote's own minimum output is 0 of " +
                                              quote.output_mint + ": it would accept receiving nothing"));
  };
  if (!ref) {
    if (auto ok = own_minimum(); !ok) return std::unexpected(ok.error());
    // Why in plain words: the other aggregator's service by its name, never
    // the transport's own text.
    const std::string name(display_name(other));
    // The clients also use the Http kind for answers they cannot parse and for decimals they
    // cannot find, hence "or gave no quote". Kinds not listed keep their own text.
    switch (ref.error().kind) {
      case SwapError::Kind::Http:
        out.unavailable = name + "'s quote service could not be reached or gave no quote";
        break;
      case SwapError::Kind::NoRoute: out.unavailable = name + " has no route for this pair"; break;
      default: out.unavailable = name + ": " + ref.error().text(); break;
    }
    // This counts as success although nothing was compared: the caller must look at unavailable to
    // tell the two cases apart.
    return out;
  }
  // A reference that promises nothing checks nothing.
  if (ref->out_amount == 0)
    return std::unexpected(SwapError::refused(std::string(display_name(other)) + " quotes nothing (0 of " + quote.output_mint +
                                              ") for the same amount: no reference checks the " +
                                              std::string(display_name(own)) + " quote"));
  // The quote's expected output may fall below the reference's by the
  // margin, whatever slippage was asked (the slippage bounds the minimum,
  // not the quote); the floor is rounded up to a whole raw unit, so that a
  // part of one is never lost on top.
  const std::uint64_t floor = less_bps_up(ref->out_amount, kQuoteMarginBps);
  // A quote equal to the floor passes, and there is no upper limit. If the margin were 100 bps and
  // the reference 1,001, the floor would be 990.99 rounded up to 991, so 991 passes and 990 is
  // refused.
  if (quote.out_amount < floor) {
    return std::unexpected(SwapError::refused(
        "the " + std::string(display_name(own)) + " quote promises " + units(quote.out_amount) + " of " + quote.output_mint +
        " where " + std::string(display_name(other)) + " quotes " + units(ref->out_amount) + " for the same amount, more than the " +
        bps_to_percent(kQuoteMarginBps) + "% margin allows"));
  }
  if (auto ok = own_minimum(); !ok) return std::unexpected(ok.error());
  out.reference = std::move(*ref);
  return out;
}

// The order is to fetch the transaction, test the quote's threshold, then simulate. The result
// pairs the transaction with what the simulation reported.
std::expected<CheckedSwap, SwapError> SwapDispatcher::checked_transaction(const SwapQuote& quote,
                                                                          const zazu_solana::Pubkey& wallet) const {
  SwapPlatform platform = SwapPlatform::Jupiter;
  // Starts out holding a default transaction, not an error. Each branch below must assign it or
  // return, or the test after them would let that empty value through.
  std::expected<zazu_solana::VersionedTransaction, SwapError> tx;
  // These literals must match the text that platform_text() puts into SwapQuote::platform, or
  // quotes from the clients would be rejected here.
  if (quote.platform == "jupiter") {
    platform = SwapPlatform::Jupiter;
    tx = jupiter.swap_transaction(quote, wallet);
  } else if (quote.platform == "raydium") {
    platform = SwapPlatform::Raydium;
    tx = raydium.swap_transaction(quote, wallet);
  } else {
    return std::unexpected(SwapError::platform_not_configured(quote.platform));
  }
  if (!tx) return std::unexpected(std::move(tx.error()));
  // What the aggregator built is signed only when its simulated effect on
  // the wallet is what the quote says.
  const std::string refused = std::string(display_name(platform)) + " swap transaction refused: ";
  // The least that must arrive is the request's, not the platform's word.
  // The platform's own threshold binds its transaction on chain: it must be
  // something, and no less than the slippage allows (platforms round their
  // threshold down to a whole raw unit, which is let through; the effect
  // check below holds the transaction to the minimum rounded up).
  const std::uint64_t least = less_bps_down(quote.out_amount, quote.slippage_bps);
  // The zero test is needed on its own because `least` is 0 at 10,000 bps. For an output of 1,001
  // at 50 bps, `least` is 995: a threshold of 995 passes here and 994 is refused, while the
  // simulation below still demands 996.
  if (quote.min_out_amount == 0 || quote.min_out_amount < least)
    return std::unexpected(SwapError::refused(refused + "its quote would accept " + std::to_string(quote.min_out_amount) +
                                           " raw units of the output where " + std::to_string(quote.slippage_bps) +
                                           " bps of slippage allow no less than " + std::to_string(std::max<std::uint64_t>(least, 1))));
  // Without a simulator the swap is refused, not passed unchecked. create() fills check_effect; a
  // dispatcher set up in another way has to do so itself.
  if (!check_effect) return std::unexpected(SwapError::refused(refused + "there is no endpoint to simulate it on"));
  auto checked = check_effect(*tx, wallet, allowed_by(quote));
  if (!checked) return std::unexpected(SwapError::refused(refused + checked.error()));
  // The transaction is moved out last, since the simulation above still reads it.
  return CheckedSwap{std::move(*tx), *checked};
}

// Runs the same checks as checked_transaction() and drops the simulation's report, for callers
// that need just the transaction.
std::expected<zazu_solana::VersionedTransaction, SwapError> SwapDispatcher::swap_transaction(const SwapQuote& quote,
                                                                                             const zazu_solana::Pubkey& wallet) const {
  auto checked = checked_transaction(quote, wallet);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(checked->tx);
}

}  // namespace zazu_wallet::swap
