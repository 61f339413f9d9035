#include "service/wc_signing.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "solana/authorities.hpp"
#include "solana/base58.hpp"
#include "wallet/amounts.hpp"
#include "wallet/effects.hpp"
#include "wallet/rpc.hpp"
#include "wallet/tokens.hpp"

namespace zazu_service::wc_signing {

using nlohmann::json;
using zazu_solana::VersionedTransaction;

namespace {

std::optional<std::vector<std::uint8_t>> decode_transaction_text(const std::string& text) {
  // Base64 is the form dapps send today; base58 the older one.
  if (auto b = zazu_base::base64_decode(text)) return b;
  return zazu_solana::base58_decode(text);
}

std::expected<VersionedTransaction, std::string> read_transaction(const json& value, const zazu_solana::Pubkey& wallet) {
  if (!value.is_string()) return std::unexpected("the transaction is not a text");
  auto bytes = decode_transaction_text(value.get<std::string>());
  if (!bytes) return std::unexpected("the transaction is neither base64 nor base58");
  auto tx = zazu_solana::parse_versioned_transaction(*bytes);
  if (!tx) return std::unexpected("the transaction cannot be read: " + tx.error().text);
  const auto& header = zazu_solana::header_of(tx->message);
  const auto& keys = zazu_solana::static_keys_of(tx->message);
  if (keys.empty() || keys[0] != wallet) return std::unexpected("the transaction's fee payer is not the session's wallet");
  if (header.num_required_signatures != 1 || tx->signatures.size() != 1)
    return std::unexpected("the transaction asks for signatures other than the wallet's");
  return std::move(*tx);
}

bool parses_as_transaction(const std::vector<std::uint8_t>& bytes) {
  return zazu_solana::parse_versioned_transaction(bytes).has_value() ||
         zazu_solana::parse_versioned_message(bytes).has_value();
}

bool printable(std::string_view s) {
  if (!zazu_base::is_valid_utf8(s)) return false;
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f) return false;
  return !s.empty();
}

std::string sol_text(std::uint64_t lamports) { return zazu_wallet::rpc::exact_sol_text(lamports); }

std::string b64(const std::vector<std::uint8_t>& v) { return zazu_base::base64_encode(v); }

constexpr std::string_view kNothingSigned = "nothing is signed for this method";

using zazu_wallet::rpc::AssetAmount;
using zazu_wallet::rpc::EffectReport;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

using zazu_wallet::rpc::leaves_of;

// How the text names an address: `name` writes it ('R' a recipient, 'T' a
// mint), `first` tells whether it has not been written yet; `decimals` are
// a mint's.
struct Refs {
  std::function<std::string(char, const zazu_solana::Pubkey&)> name;
  std::function<bool(char, const zazu_solana::Pubkey&)> first;
  std::function<std::optional<std::uint8_t>(const zazu_solana::Pubkey&)> decimals;
};

std::string asset_text(const AssetAmount& a, const Refs& refs) {
  if (!a.mint) return sol_text(a.amount) + " SOL";
  const auto d = refs.decimals(*a.mint);
  const std::string amount = d ? zazu_wallet::rpc::token_raw_to_ui(a.amount, *d) : std::to_string(a.amount) + " raw units";
  const bool first = refs.first('T', *a.mint);
  return amount + (first ? " of token " : " of ") + refs.name('T', *a.mint);
}

std::string receipt_text(const EffectReport::Receipt& r, const Refs& refs) {
  return asset_text(r.asset, refs) + " to " + refs.name('R', r.to);
}

// What it takes out of an account the wallet governs.
std::string withdrawal_text(const zazu_wallet::rpc::GovernedWithdrawal& w) {
  return "takes " + sol_text(w.lamports) + " SOL out of " + zazu_wallet::rpc::governed_account_text(w);
}

// One transaction, in full: the authorities it hands over first and what it
// takes out of accounts the wallet governs, then what leaves the wallet
// (the fee included), what arrives, and who gets what.
std::string one_text(const EffectReport& r, const Refs& refs) {
  std::string text;
  for (const auto& c : r.authorities) text += "it " + zazu_solana::describe(c) + "; ";
  for (const auto& w : r.withdrawals) text += "it " + withdrawal_text(w) + "; ";
  const std::uint64_t leaves = leaves_of(r);
  if (leaves == 0) {
    text += "no SOL leaves the wallet";
  } else {
    text += sol_text(leaves) + " SOL leaves the wallet (network fee included";
    if (r.own_out > r.sol_out) text += "; " + sol_text(r.own_out - r.sol_out) + " SOL of it into the wallet's own token accounts";
    text += ")";
  }
  for (const auto& t : r.tokens_out) text += ", " + asset_text(t, refs) + " leaves the wallet";
  for (const auto& t : r.tokens_in) text += ", " + asset_text(t, refs) + " arrives";
  if (r.sol_in > 0) text += ", " + sol_text(r.sol_in) + " SOL arrives";
  for (std::size_t k = 0; k < r.receipts.size(); ++k)
    text += (k ? ", " : "; recipients: ") + receipt_text(r.receipts[k], refs);
  return text;
}

// One transaction of several, compact: what leaves is said only where the
// fee and what its recipients get do not add up to it.
std::string line_text(const EffectReport& r, bool with_fee, const Refs& refs) {
  std::vector<std::string> parts;
  for (const auto& c : r.authorities) parts.push_back(zazu_solana::describe(c));
  std::uint64_t withdrawn = 0;
  for (const auto& w : r.withdrawals) {
    parts.push_back(withdrawal_text(w));
    withdrawn = add(withdrawn, w.lamports);
  }
  const std::uint64_t fee = r.fee.total(), leaves = leaves_of(r);
  if (with_fee) parts.push_back("fee " + sol_text(fee) + " SOL");
  std::uint64_t to_others = 0;
  for (const auto& rc : r.receipts)
    if (!rc.asset.mint) to_others = add(to_others, rc.asset.amount);
  if (add(leaves, withdrawn) != add(fee, to_others) || r.own_out > r.sol_out) {
    std::string p = leaves == 0 ? std::string("no SOL leaves the wallet") : sol_text(leaves) + " SOL leaves the wallet";
    if (r.own_out > r.sol_out) p += " (" + sol_text(r.own_out - r.sol_out) + " SOL of it into the wallet's own token accounts)";
    parts.push_back(std::move(p));
  }
  for (const auto& t : r.tokens_out) {
    std::uint64_t received = 0;
    for (const auto& rc : r.receipts)
      if (rc.asset.mint == t.mint) received = add(received, rc.asset.amount);
    if (received != t.amount) parts.push_back(asset_text(t, refs) + " leaves the wallet");
  }
  for (const auto& rc : r.receipts) parts.push_back(receipt_text(rc, refs));
  for (const auto& t : r.tokens_in) parts.push_back(asset_text(t, refs) + " arrives");
  if (r.sol_in > 0) parts.push_back(sol_text(r.sol_in) + " SOL arrives");
  if (parts.empty()) return "only the fee";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// What the transactions do, as the human reads it: one in full; several
// with their sum first, then one compact line each ("#2 0.1 SOL to …").
std::string effect_text(const std::vector<EffectReport>& reports, const Refs& refs) {
  if (reports.size() == 1) return one_text(reports.front(), refs);
  std::uint64_t total = 0;
  std::map<zazu_solana::Pubkey, std::uint64_t> tokens;
  bool same_fee = true;
  for (const auto& r : reports) {
    total = add(total, leaves_of(r));
    for (const auto& t : r.tokens_out) tokens[*t.mint] = add(tokens[*t.mint], t.amount);
    same_fee = same_fee && r.fee.total() == reports.front().fee.total();
  }
  std::string text = "in all, " + std::to_string(reports.size()) + " transactions: " +
                     (total == 0 ? std::string("no SOL leaves the wallet")
                                 : sol_text(total) + " SOL leaves the wallet (network fees included)");
  for (const auto& [mint, amount] : tokens) text += ", " + asset_text({mint, amount, 0}, refs) + " leaves the wallet";
  if (same_fee) text += "; each pays a network fee of " + sol_text(reports.front().fee.total()) + " SOL";
  for (std::size_t i = 0; i < reports.size(); ++i)
    text += "; #" + std::to_string(i + 1) + " " + line_text(reports[i], !same_fee, refs);
  return text;
}

}  // namespace

std::optional<Method> method_of(std::string_view name) {
  const auto* row = zazu_proto::wc_methods::find(name);
  if (!row || row->handling == zazu_proto::wc_methods::Handling::AnsweredAtOnce) return std::nullopt;
  return row->method;
}

namespace {

std::expected<Prepared, std::string> read_message(Method method, const json& params, const zazu_solana::Pubkey& wallet) {
  const auto m = params.find("message");
  if (m == params.end() || !m->is_string()) return std::unexpected("the request names no message");
  auto bytes = zazu_solana::base58_decode(m->get<std::string>());
  if (!bytes) return std::unexpected("the message is not base58");
  if (const auto pk = params.find("pubkey"); pk != params.end() && pk->is_string() && *pk != wallet.to_base58())
    return std::unexpected("the message is to be signed by another account than the session's wallet");
  if (parses_as_transaction(*bytes))
    return std::unexpected("the message to sign is a Solana transaction; a transaction is signed only as a transaction");
  return Prepared{method, MessageRequest{std::move(*bytes)}};
}

std::expected<Prepared, std::string> read_one_transaction(Method method, const json& params,
                                                          const zazu_solana::Pubkey& wallet) {
  const auto t = params.find("transaction");
  if (t == params.end()) return std::unexpected("the request names no transaction");
  auto tx = read_transaction(*t, wallet);
  if (!tx) return std::unexpected(tx.error());
  TransactionRequest r;
  r.transactions.push_back(std::move(*tx));
  return Prepared{method, std::move(r)};
}

std::expected<Prepared, std::string> read_transactions(Method method, const json& params,
                                                       const zazu_solana::Pubkey& wallet) {
  const auto all = params.find("transactions");
  if (all == params.end() || !all->is_array() || all->empty()) return std::unexpected("the request names no transactions");
  TransactionRequest r;
  for (const auto& t : *all) {
    auto tx = read_transaction(t, wallet);
    if (!tx) return std::unexpected(tx.error());
    r.transactions.push_back(std::move(*tx));
  }
  return Prepared{method, std::move(r)};
}

}  // namespace

// The payload kinds and what an approval does are dispatched by switches
// without a default, which a kind or a handling without its case fails to
// build: a new row of the method table is read and signed only once both
// are written for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"

std::expected<Prepared, std::string> prepare(Method method, const json& params, const zazu_solana::Pubkey& wallet) {
  using zazu_proto::wc_methods::Payload;
  if (!params.is_object()) return std::unexpected("the request's parameters are not an object");
  switch (zazu_proto::wc_methods::row_of(method).payload) {
    case Payload::None: return std::unexpected(std::string(kNothingSigned));
    case Payload::Message: return read_message(method, params, wallet);
    case Payload::Transaction: return read_one_transaction(method, params, wallet);
    case Payload::Transactions: return read_transactions(method, params, wallet);
  }
  return std::unexpected(std::string(kNothingSigned));
}

std::optional<std::string> message_text(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (printable(text)) return std::string(text);
  return std::nullopt;
}

std::expected<CheckedTransactions, std::string> check_transactions(const zazu_wallet::rpc::SolanaRpc& rpc,
                                                                   const TransactionRequest& request,
                                                                   const zazu_solana::Pubkey& wallet) {
  namespace wr = zazu_wallet::rpc;
  const std::size_t count = request.transactions.size();
  std::vector<wr::EffectReport> reports;
  CheckedTransactions out;
  for (std::size_t i = 0; i < count; ++i) {
    // What it does, and what an approval of that allows: exactly what the
    // human reads, and no more. What is shown is what can be signed: one
    // the signing would refuse for what it does now is refused here.
    auto measured = wr::measure_transaction_effect(rpc, request.transactions[i], wallet, "the dapp's request", "the approval");
    if (!measured) {
      if (count == 1) return std::unexpected(measured.error());
      return std::unexpected("transaction " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " +
                             measured.error());
    }
    reports.push_back(std::move(measured->report));
    out.allowed.push_back(std::move(measured->allowed));
  }
  // Mint decimals, read once per mint.
  std::map<zazu_solana::Pubkey, std::optional<std::uint8_t>> decimals;
  auto decimals_of = [&](const zazu_solana::Pubkey& mint) {
    auto it = decimals.find(mint);
    if (it == decimals.end()) {
      std::optional<std::uint8_t> d;
      if (auto r = wr::get_mint_decimals(rpc, mint.to_base58())) d = *r;
      it = decimals.emplace(mint, d).first;
    }
    return it->second;
  };
  // The refusals name token amounts in the mint's units.
  for (auto& allowed : out.allowed)
    for (auto& spend : allowed.may_spend)
      if (spend.mint) spend.decimals = decimals_of(*spend.mint).value_or(0);
  // The text is written twice: once to count how often each address comes,
  // then with a short name (R1, T1) after the first of those that come again.
  std::map<std::pair<char, zazu_solana::Pubkey>, std::size_t> mentions;
  std::map<std::pair<char, zazu_solana::Pubkey>, std::string> names;
  std::map<char, std::size_t> named;
  bool counting = true;
  Refs refs;
  refs.name = [&](char kind, const zazu_solana::Pubkey& key) -> std::string {
    const auto k = std::pair{kind, key};
    if (counting) {
      ++mentions[k];
      return {};
    }
    if (mentions[k] < 2) return key.to_base58();
    if (const auto it = names.find(k); it != names.end()) return it->second;
    const std::string name = kind + std::to_string(++named[kind]);
    names.emplace(k, name);
    return key.to_base58() + " (" + name + ")";
  };
  refs.first = [&](char kind, const zazu_solana::Pubkey& key) { return !names.contains(std::pair{kind, key}); };
  refs.decimals = decimals_of;
  (void)effect_text(reports, refs);
  counting = false;
  out.text = effect_text(reports, refs);
  return out;
}

namespace {

std::unexpected<SignFailure> refused_signing(std::string text) {
  return std::unexpected(SignFailure{std::move(text), false, std::nullopt});
}

// Transactions, held to what the human read before anything is signed,
// then sent (one) or signed and handed back as the method's result has it.
std::expected<Signed, SignFailure> sign_transactions(const Prepared& prepared, const zazu_solana::Keypair& signer,
                                                     const zazu_wallet::rpc::SolanaRpc& rpc,
                                                     const std::vector<zazu_wallet::rpc::AllowedEffect>& allowed,
                                                     const zazu_wallet::rpc::BeforeSend& before_send, bool one) {
  using zazu_proto::wc_methods::Handling;
  const auto* request = std::get_if<TransactionRequest>(&prepared.what);
  if (!request || request->transactions.empty() || (one && request->transactions.size() != 1))
    return refused_signing("the request was not read as its method's");
  const auto& txs = request->transactions;
  const auto handling = zazu_proto::wc_methods::row_of(prepared.method).handling;
  // Once the daemon's stop has begun nothing more is handed to the network:
  // a send that failed before its transaction was handed over (a read the
  // stop ended among the causes) was not sent because of the stop.
  const auto stopped = [&]() -> std::optional<std::unexpected<SignFailure>> {
    const auto* stop = rpc.options.stop.get();
    if (handling != Handling::Sends || !stop || !stop->begun()) return std::nullopt;
    std::string text = "DApp transaction not sent: " + std::string(zazu_wallet::rpc::kStopping);
    return std::unexpected(SignFailure{std::move(text), false, std::nullopt, false, true});
  };
  // The chain may have changed since the human read what it does: each is
  // held to exactly that before anything is signed (for a send, reads
  // before its hand-over, which the stop ends).
  if (allowed.size() != txs.size()) return refused_signing("the transactions were not checked");
  zazu_wallet::rpc::SolanaRpc checking = rpc;
  checking.options.before_hand_over = handling == Handling::Sends;
  for (std::size_t i = 0; i < txs.size(); ++i)
    if (auto c = zazu_wallet::rpc::check_transaction_effect(checking, txs[i], signer.pubkey(), allowed[i]); !c) {
      if (auto no = stopped()) return *no;
      return refused_signing("it now does more than was approved: " + c.error());
    }
  switch (handling) {
    case Handling::AnsweredAtOnce: return refused_signing(std::string(kNothingSigned));
    case Handling::Sends: {
      if (!one) return refused_signing("the request was not read as its method's");
      // The signature is known once the transaction is signed: a send whose
      // outcome is not known is answered with it.
      std::optional<std::string> signature;
      zazu_wallet::rpc::BeforeSend keep =
          [&](const zazu_wallet::rpc::Sending& s) -> std::expected<void, zazu_wallet::rpc::NotKept> {
        if (before_send)
          if (auto r = before_send(s); !r) return r;
        signature = s.signature;
        return {};
      };
      auto sent = rpc.send_versioned_transaction(txs.front(), signer, "DApp", keep);
      if (!sent) {
        if (sent.error().may_still_land) return std::unexpected(SignFailure{sent.error().text(), true, signature});
        if (sent.error().landed) return std::unexpected(SignFailure{sent.error().text(), false, std::nullopt, true});
        if (sent.error().not_sent && signature)
          return std::unexpected(SignFailure{sent.error().text(), false, signature, false, true});
        if (!sent.error().not_sent && !sent.error().absent)
          if (auto no = stopped()) return *no;
        return refused_signing(sent.error().text());
      }
      return Signed{json{{"signature", *sent}}, *sent};
    }
    case Handling::SignsOnly: {
      json signed_txs = json::array();
      std::string first_signature;
      for (auto tx : txs) {
        tx.signatures[0] = signer.sign(zazu_solana::serialize(tx.message));
        if (first_signature.empty()) first_signature = tx.signatures[0].to_base58();
        signed_txs.push_back(b64(zazu_solana::serialize(tx)));
      }
      if (!one) return Signed{json{{"transactions", std::move(signed_txs)}}, std::nullopt};
      return Signed{json{{"signature", first_signature}, {"transaction", signed_txs[0]}}, std::nullopt};
    }
  }
  return refused_signing(std::string(kNothingSigned));
}

}  // namespace

std::expected<Signed, SignFailure> sign(const Prepared& prepared, const zazu_solana::Keypair& signer,
                                        const zazu_wallet::rpc::SolanaRpc& rpc,
                                        const std::vector<zazu_wallet::rpc::AllowedEffect>& allowed,
                                        const zazu_wallet::rpc::BeforeSend& before_send) {
  using zazu_proto::wc_methods::Payload;
  switch (zazu_proto::wc_methods::row_of(prepared.method).payload) {
    case Payload::None: return refused_signing(std::string(kNothingSigned));
    case Payload::Message: {
      const auto* m = std::get_if<MessageRequest>(&prepared.what);
      if (!m) return refused_signing("the request was not read as its method's");
      const auto sig = signer.sign(m->bytes);
      return Signed{json{{"signature", sig.to_base58()}}, std::nullopt};
    }
    case Payload::Transaction: return sign_transactions(prepared, signer, rpc, allowed, before_send, true);
    case Payload::Transactions: return sign_transactions(prepared, signer, rpc, allowed, before_send, false);
  }
  return refused_signing(std::string(kNothingSigned));
}

#pragma GCC diagnostic pop

}  // namespace zazu_service::wc_signing
