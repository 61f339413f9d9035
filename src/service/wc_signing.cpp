#include "service/wc_signing.hpp"

#include <algorithm>
#include <map>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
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

std::string sol_text(std::uint64_t lamports) {
  std::string whole = std::to_string(lamports / 1'000'000'000);
  std::string frac = std::to_string(lamports % 1'000'000'000);
  frac.insert(0, 9 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole : whole + "." + frac;
}

std::string b64(const std::vector<std::uint8_t>& v) { return zazu_base::base64_encode(v); }

}  // namespace

std::optional<Method> method_of(std::string_view name) {
  if (name == "solana_signMessage") return Method::SignMessage;
  if (name == "solana_signTransaction") return Method::SignTransaction;
  if (name == "solana_signAllTransactions") return Method::SignAllTransactions;
  if (name == "solana_signAndSendTransaction") return Method::SignAndSendTransaction;
  return std::nullopt;
}

std::expected<Prepared, std::string> prepare(Method method, const json& params, const zazu_solana::Pubkey& wallet) {
  if (!params.is_object()) return std::unexpected("the request's parameters are not an object");
  Prepared p{method, MessageRequest{}};
  if (method == Method::SignMessage) {
    const auto m = params.find("message");
    if (m == params.end() || !m->is_string()) return std::unexpected("the request names no message");
    auto bytes = zazu_solana::base58_decode(m->get<std::string>());
    if (!bytes) return std::unexpected("the message is not base58");
    if (const auto pk = params.find("pubkey"); pk != params.end() && pk->is_string() && *pk != wallet.to_base58())
      return std::unexpected("the message is to be signed by another account than the session's wallet");
    if (parses_as_transaction(*bytes))
      return std::unexpected("the message to sign is a Solana transaction; a transaction is signed only as a transaction");
    p.what = MessageRequest{std::move(*bytes)};
    return p;
  }
  TransactionRequest r;
  if (method == Method::SignAllTransactions) {
    const auto all = params.find("transactions");
    if (all == params.end() || !all->is_array() || all->empty()) return std::unexpected("the request names no transactions");
    for (const auto& t : *all) {
      auto tx = read_transaction(t, wallet);
      if (!tx) return std::unexpected(tx.error());
      r.transactions.push_back(std::move(*tx));
    }
  } else {
    const auto t = params.find("transaction");
    if (t == params.end()) return std::unexpected("the request names no transaction");
    auto tx = read_transaction(*t, wallet);
    if (!tx) return std::unexpected(tx.error());
    r.transactions.push_back(std::move(*tx));
  }
  p.what = std::move(r);
  return p;
}

std::string message_display(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (printable(text)) return std::string(text);
  return "hex:" + zazu_base::hex_encode(bytes);
}

std::expected<CheckedTransactions, std::string> check_transactions(const zazu_wallet::rpc::SolanaRpc& rpc,
                                                                   const TransactionRequest& request,
                                                                   const zazu_solana::Pubkey& wallet) {
  namespace wr = zazu_wallet::rpc;
  CheckedTransactions out;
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
  auto asset_text = [&](const wr::AssetAmount& a) {
    if (!a.mint) return sol_text(a.amount) + " SOL";
    const auto d = decimals_of(*a.mint);
    return (d ? wr::token_raw_to_ui(a.amount, *d) : std::to_string(a.amount) + " raw units") + " of token " +
           a.mint->to_base58();
  };
  std::uint64_t total_sol = 0;
  std::map<zazu_solana::Pubkey, std::uint64_t> total_tokens;
  std::string each;
  for (std::size_t i = 0; i < request.transactions.size(); ++i) {
    wr::AllowedEffect measure;
    measure.any_amount = true;
    measure.basis = "the dapp's request";
    auto report = wr::check_transaction_effect(rpc, request.transactions[i], wallet, measure);
    if (!report) return std::unexpected(report.error());
    // What the human reads is what an approval allows, and no more.
    wr::AllowedEffect exact;
    exact.basis = "the approval";
    const std::uint64_t fee = report->fee.total();
    // What leaves the wallet's own account counts, into its own token
    // accounts too (wrapped SOL, rent).
    const std::uint64_t leaves = std::max(report->sol_out, report->own_out);
    exact.may_spend.push_back({std::nullopt, leaves > fee ? leaves - fee : 0, 9});
    std::string text = leaves == 0 ? "no SOL leaves the wallet" : sol_text(leaves) + " SOL leaves the wallet (network fee included";
    if (leaves > 0 && report->own_out > report->sol_out)
      text += "; " + sol_text(report->own_out - report->sol_out) + " SOL of it into the wallet's own token accounts";
    if (leaves > 0) text += ")";
    total_sol = total_sol > UINT64_MAX - leaves ? UINT64_MAX : total_sol + leaves;
    for (const auto& t : report->tokens_out) {
      text += ", " + asset_text(t) + " leaves the wallet";
      exact.may_spend.push_back({t.mint, t.amount, decimals_of(*t.mint).value_or(0)});
      auto& sum = total_tokens[*t.mint];
      sum = sum > UINT64_MAX - t.amount ? UINT64_MAX : sum + t.amount;
    }
    for (const auto& t : report->tokens_in) text += ", " + asset_text(t) + " arrives";
    if (report->sol_in > 0) text += ", " + sol_text(report->sol_in) + " SOL arrives";
    if (!report->receipts.empty()) {
      text += "; recipients: ";
      for (std::size_t k = 0; k < report->receipts.size(); ++k)
        text += (k ? ", " : "") + asset_text(report->receipts[k].asset) + " to " + report->receipts[k].to.to_base58();
    }
    if (!each.empty()) each += "; ";
    if (request.transactions.size() > 1) each += "transaction " + std::to_string(i + 1) + ": ";
    each += text;
    out.allowed.push_back(std::move(exact));
  }
  if (request.transactions.size() > 1) {
    // The sum first: what all of them together take from the wallet.
    out.text = "in all, " + std::to_string(request.transactions.size()) + " transactions: " +
               (total_sol == 0 ? std::string("no SOL leaves the wallet")
                               : sol_text(total_sol) + " SOL leaves the wallet (network fees included)");
    for (const auto& [mint, amount] : total_tokens) out.text += ", " + asset_text({mint, amount, 0}) + " leaves the wallet";
    out.text += "; ";
  }
  out.text += each;
  return out;
}

std::expected<json, std::string> sign(const Prepared& prepared, const zazu_solana::Keypair& signer,
                                      const zazu_wallet::rpc::SolanaRpc& rpc,
                                      const std::vector<zazu_wallet::rpc::AllowedEffect>& allowed,
                                      const zazu_wallet::rpc::BeforeSend& before_send) {
  if (const auto* m = std::get_if<MessageRequest>(&prepared.what)) {
    const auto sig = signer.sign(m->bytes);
    return json{{"signature", sig.to_base58()}};
  }
  const auto& txs = std::get<TransactionRequest>(prepared.what).transactions;
  // The chain may have changed since the human read what it does: each is
  // held to exactly that before anything is signed.
  if (allowed.size() != txs.size()) return std::unexpected(std::string("the transactions were not checked"));
  for (std::size_t i = 0; i < txs.size(); ++i)
    if (auto c = zazu_wallet::rpc::check_transaction_effect(rpc, txs[i], signer.pubkey(), allowed[i]); !c)
      return std::unexpected("it now does more than was approved: " + c.error());
  if (prepared.method == Method::SignAndSendTransaction) {
    auto sent = rpc.send_versioned_transaction(txs.at(0), signer, "DApp", before_send);
    if (!sent) return std::unexpected(sent.error().text());
    return json{{"signature", *sent}};
  }
  json signed_txs = json::array();
  std::string first_signature;
  for (auto tx : txs) {
    tx.signatures[0] = signer.sign(zazu_solana::serialize(tx.message));
    if (first_signature.empty()) first_signature = tx.signatures[0].to_base58();
    signed_txs.push_back(b64(zazu_solana::serialize(tx)));
  }
  if (prepared.method == Method::SignAllTransactions) return json{{"transactions", std::move(signed_txs)}};
  return json{{"signature", first_signature}, {"transaction", signed_txs[0]}};
}

}  // namespace zazu_service::wc_signing
