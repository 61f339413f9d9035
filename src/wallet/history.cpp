#include "wallet/history.hpp"

#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

namespace zazu_wallet::rpc {

using nlohmann::json;

namespace {

std::optional<std::string> text_member(const json& j, std::string_view key) {
  const json* v = member(j, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Unsigned decimal text; 0 when unreadable.
std::uint64_t amount_text(const json* v) {
  if (!v || !v->is_string()) return 0;
  const auto& s = v->get_ref<const std::string&>();
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return n;
}

bool non_negative(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// The token accounts that the transaction's token balances show as owned by
// `address`.
std::set<std::string> owned_token_accounts(const json& tx, std::string_view address) {
  std::set<std::string> out;
  const json* meta = member(tx, "meta");
  const json* message = member(tx, "transaction") ? member(*member(tx, "transaction"), "message") : nullptr;
  const json* keys = message ? member(*message, "accountKeys") : nullptr;
  if (!meta || !keys || !keys->is_array()) return out;
  for (const char* list : {"preTokenBalances", "postTokenBalances"}) {
    const json* balances = member(*meta, list);
    if (!balances || !balances->is_array()) continue;
    for (const auto& b : *balances) {
      auto owner = text_member(b, "owner");
      const json* index = member(b, "accountIndex");
      if (!owner || *owner != address || !index || !non_negative(*index)) continue;
      const auto i = index->get<std::uint64_t>();
      if (i >= keys->size()) continue;
      const json& k = (*keys)[i];
      if (k.is_string()) out.insert(k.get<std::string>());
      else if (auto pk = text_member(k, "pubkey")) out.insert(*pk);
    }
  }
  return out;
}

bool sol_transfer(const json& ix, std::string_view address, TransactionRecord& r) {
  if (text_member(ix, "program") != "system") return false;
  const json* parsed = member(ix, "parsed");
  if (!parsed || text_member(*parsed, "type") != "transfer") return false;
  const json* info = member(*parsed, "info");
  if (!info) return false;
  auto source = text_member(*info, "source");
  auto destination = text_member(*info, "destination");
  const json* lamports = member(*info, "lamports");
  if (!source || !destination || !lamports || !non_negative(*lamports)) return false;
  if (*source == address) {
    r.direction = TxDirection::Sent;
    r.counterparty = *destination;
  } else if (*destination == address) {
    r.direction = TxDirection::Received;
    r.counterparty = *source;
  } else {
    r.direction = TxDirection::Unknown;
    r.counterparty = std::string();
  }
  r.amount = lamports->get<std::uint64_t>();
  return true;
}

bool token_transfer(const json& ix, std::string_view address, const std::set<std::string>& owned, TransactionRecord& r) {
  if (text_member(ix, "program") != "spl-token") return false;
  const json* parsed = member(ix, "parsed");
  if (!parsed) return false;
  const auto type = text_member(*parsed, "type");
  if (type != "transfer" && type != "transferChecked") return false;
  const json* info = member(*parsed, "info");
  if (!info) return false;
  const auto authority = text_member(*info, "authority");
  const auto destination = text_member(*info, "destination");
  const auto source = text_member(*info, "source");
  if (authority && *authority == address) {
    r.direction = TxDirection::Sent;
    r.counterparty = destination.value_or("");
  } else if (!destination && !source) {
    r.direction = TxDirection::Unknown;
    r.counterparty = std::string();
  } else if (destination && (owned.contains(*destination) || *destination == address)) {
    r.direction = TxDirection::Received;
    r.counterparty = authority.value_or("");
  } else if (source && owned.contains(*source)) {
    // Moved out of one of the wallet's accounts by a delegate.
    r.direction = TxDirection::Sent;
    r.counterparty = destination.value_or("");
  } else {
    // Neither end is one of the wallet's token accounts.
    r.direction = TxDirection::Unknown;
    r.counterparty = std::string();
  }
  if (type == "transferChecked") {
    const json* ta = member(*info, "tokenAmount");
    r.amount = amount_text(ta ? member(*ta, "amount") : nullptr);
  } else {
    r.amount = amount_text(member(*info, "amount"));
  }
  r.token_mint = text_member(*info, "mint");
  if (r.token_mint) r.token_symbol = lookup_well_known_token(*r.token_mint).first;
  return true;
}

}  // namespace

void classify_transaction(const json& tx, std::string_view address, TransactionRecord& r) {
  const json* transaction = member(tx, "transaction");
  const json* message = transaction ? member(*transaction, "message") : nullptr;
  const json* instructions = message ? member(*message, "instructions") : nullptr;
  if (!instructions || !instructions->is_array()) return;
  const auto owned = owned_token_accounts(tx, address);
  for (const auto& ix : *instructions) {
    if (!ix.is_object() || !member(ix, "parsed")) continue;
    TransactionRecord probe = r;
    if (sol_transfer(ix, address, probe) || token_transfer(ix, address, owned, probe)) {
      r = std::move(probe);
      return;
    }
  }
}

std::expected<std::vector<TransactionRecord>, WalletError> get_signatures_for_address(
    const SolanaRpc& rpc, std::string_view address, std::size_t limit, std::optional<std::string_view> until,
    std::optional<std::string_view> before) {
  auto key = zazu_solana::Pubkey::parse(address);
  if (!key) return std::unexpected(WalletError::rpc("Invalid address: " + key.error().text));
  std::optional<zazu_solana::Signature> until_sig, before_sig;
  if (until) {
    auto s = zazu_solana::Signature::parse(*until);
    if (!s) return std::unexpected(WalletError::rpc("Invalid until_signature: " + s.error().text));
    until_sig = *s;
  }
  if (before) {
    auto s = zazu_solana::Signature::parse(*before);
    if (!s) return std::unexpected(WalletError::rpc("Invalid before_signature: " + s.error().text));
    before_sig = *s;
  }
  json cfg = {{"limit", limit}, {"commitment", to_string(rpc.commitment)}};
  if (until_sig) cfg["until"] = until_sig->to_base58();
  if (before_sig) cfg["before"] = before_sig->to_base58();
  auto entries = rpc.with_retry<json>([&]() -> std::expected<json, WalletError> {
    auto r = rpc.call("getSignaturesForAddress", json::array({key->to_base58(), cfg}));
    if (!r) return std::unexpected(WalletError::rpc("Failed to get signatures: " + r.error()));
    if (!r->is_array()) return std::unexpected(WalletError::rpc("Failed to get signatures: invalid answer: not a list"));
    for (const auto& e : *r)
      if (!text_member(e, "signature") || !member(e, "slot") || !(*member(e, "slot")).is_number_unsigned())
        return std::unexpected(WalletError::rpc("Failed to get signatures: invalid answer: entry without signature or slot"));
    return std::move(*r);
  });
  if (!entries) return std::unexpected(entries.error());

  std::vector<TransactionRecord> out;
  out.reserve(entries->size());
  for (const auto& e : *entries) {
    TransactionRecord r;
    r.signature = *text_member(e, "signature");
    r.slot = e["slot"].get<std::uint64_t>();
    if (const json* bt = member(e, "blockTime"); bt && bt->is_number_integer()) r.timestamp = bt->get<std::int64_t>();
    const json* err = member(e, "err");
    r.success = !err || err->is_null();
    r.memo = text_member(e, "memo");
    if (zazu_solana::Signature::parse(r.signature)) {
      json tcfg = {{"encoding", "jsonParsed"}, {"maxSupportedTransactionVersion", 0}, {"commitment", to_string(rpc.commitment)}};
      auto tx = rpc.call("getTransaction", json::array({r.signature, tcfg}));
      if (tx && tx->is_object()) classify_transaction(*tx, address, r);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zazu_wallet::rpc
