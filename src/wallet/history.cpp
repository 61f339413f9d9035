/*
 * Builds a Solana address's transaction history in two stages: a signature list gives bare
 * records, then a fetch per signature adds what was transferred. list_signatures checks its text
 * inputs, asks the endpoint with retries and turns the entries into records.
 * add_token_account_lists runs that same path for the address's token accounts and merges the
 * results by slot. read_details fetches one parsed transaction and hands it to
 * classify_transaction, which tries an instruction as a SOL transfer, then as a token transfer.
 * Endpoint answers are untyped JSON, so presence and type are checked before a value is used.
 */
#include "wallet/history.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "wallet/tokens.hpp"

namespace zazu_wallet::rpc {

using nlohmann::json;

namespace {

// An absent member and one of another type both read as nullopt, and nullopt compares unequal to
// any text. A test such as `text_member(ix, "program") != "system"` therefore also turns away an
// instruction with no program name.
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
  // from_chars stops at the first non-digit without an error, so the end pointer is checked too:
  // "12a" would otherwise read as 12. A value past 64 bits sets `ec`, as does empty text.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return n;
}

// The JSON library keeps signed and unsigned integers as separate kinds, so both are accepted.
// Fractions and negatives fail, which lets callers read the value as uint64 afterwards.
bool non_negative(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// What the transaction's token balances say of one token account.
struct TokenAccountInfo {
  std::optional<std::string> owner;
  std::optional<std::string> mint;
  std::optional<std::uint8_t> decimals;
};
using TokenAccounts = std::map<std::string, TokenAccountInfo>;

// The token accounts the transaction's token balances name, by address.
TokenAccounts token_accounts_of(const json& tx) {
  TokenAccounts out;
  const json* meta = member(tx, "meta");
  const json* message = member(tx, "transaction") ? member(*member(tx, "transaction"), "message") : nullptr;
  const json* keys = message ? member(*message, "accountKeys") : nullptr;
  if (!meta || !keys || !keys->is_array()) return out;
  // An account the transaction opens may have only a balance after it, and one it closes only a
  // balance before it, so both lists are read. They merge into one entry per address: a later
  // value replaces an earlier one, a missing one leaves it.
  for (const char* list : {"preTokenBalances", "postTokenBalances"}) {
    const json* balances = member(*meta, list);
    if (!balances || !balances->is_array()) continue;
    for (const auto& b : *balances) {
      const json* index = member(b, "accountIndex");
      if (!index || !non_negative(*index)) continue;
      const auto i = index->get<std::uint64_t>();
      // The index points into the message's account keys; one at or past the end names no account,
      // so the balance is skipped.
      if (i >= keys->size()) continue;
      const json& k = (*keys)[i];
      std::optional<std::string> account;
      // A key comes either as a plain string or as an object holding the address under `pubkey`.
      if (k.is_string()) account = k.get<std::string>();
      else account = text_member(k, "pubkey");
      if (!account) continue;
      TokenAccountInfo& info = out[*account];
      if (auto owner = text_member(b, "owner")) info.owner = std::move(owner);
      if (auto mint = text_member(b, "mint")) info.mint = std::move(mint);
      const json* ui = member(b, "uiTokenAmount");
      const json* d = ui ? member(*ui, "decimals") : nullptr;
      // The range is checked before narrowing: 256 cut to eight bits would become 0 and misplace
      // the decimal point of amounts.
      if (d && non_negative(*d) && d->get<std::uint64_t>() <= 255) info.decimals = d->get<std::uint8_t>();
    }
  }
  return out;
}

// False also when the account is not listed or its owner is not named, so an unknown owner never
// counts as the wallet.
bool owned_by(const TokenAccounts& accounts, const std::string& account, std::string_view address) {
  auto it = accounts.find(account);
  return it != accounts.end() && it->second.owner && *it->second.owner == address;
}

// The wallet behind a token account when the chain names its owner, else
// the account.
std::string wallet_of(const TokenAccounts& accounts, const std::optional<std::string>& account) {
  // An empty string, not nullopt, because a recognised transfer always carries a counterparty,
  // even an unknown one.
  if (!account) return std::string();
  auto it = accounts.find(*account);
  if (it != accounts.end() && it->second.owner) return *it->second.owner;
  return *account;
}

// Fills `r` from a parsed system transfer. The checks all come before the first write, so a false
// result leaves `r` untouched.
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
  // The source is tested first, so a transfer from the address to itself counts as Sent.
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
  // One SOL is 1,000,000,000 lamports: an amount of 1500000000 with 9 decimals stands for 1.5 SOL.
  r.decimals = 9;
  return true;
}

// Token transfers move between token accounts, not wallets, so the direction needs the owners
// collected in `accounts`. The order of the cases matters: authority, then destination, then
// source. As in sol_transfer, a false result leaves `r` untouched.
bool token_transfer(const json& ix, std::string_view address, const TokenAccounts& accounts, TransactionRecord& r) {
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
  // The signing authority decides first, so a move between two token accounts of the same wallet
  // is Sent although the destination is owned by it as well.
  if (authority && *authority == address) {
    r.direction = TxDirection::Sent;
    r.counterparty = wallet_of(accounts, destination);
  } else if (!destination && !source) {
    r.direction = TxDirection::Unknown;
    r.counterparty = std::string();
  } else if (destination && (owned_by(accounts, *destination, address) || *destination == address)) {
    // `address` may itself be a token account, in which case it equals the destination and no
    // owner lookup is needed.
    r.direction = TxDirection::Received;
    r.counterparty = authority ? *authority : wallet_of(accounts, source);
  } else if (source && owned_by(accounts, *source, address)) {
    // Moved out of one of the wallet's accounts by a delegate.
    r.direction = TxDirection::Sent;
    r.counterparty = wallet_of(accounts, destination);
  } else {
    // Neither end is one of the wallet's token accounts.
    r.direction = TxDirection::Unknown;
    r.counterparty = std::string();
  }
  // The mint and its decimals: from a checked transfer itself, else from
  // the token balances of either account.
  const TokenAccountInfo* known = nullptr;
  // Both ends of a token transfer share one mint, so either entry will do. The source is tried
  // first, and an entry without a mint is passed over. `known` points into `accounts`, which
  // outlives this call.
  for (const auto& a : {source, destination}) {
    if (!a) continue;
    auto it = accounts.find(*a);
    if (it != accounts.end() && it->second.mint) {
      known = &it->second;
      break;
    }
  }
  r.token_mint = text_member(*info, "mint");
  if (!r.token_mint && known) r.token_mint = known->mint;
  if (type == "transferChecked") {
    const json* ta = member(*info, "tokenAmount");
    // Unreadable text gives 0, so `amount` is set for each recognised token transfer.
    r.amount = amount_text(ta ? member(*ta, "amount") : nullptr);
    const json* d = ta ? member(*ta, "decimals") : nullptr;
    if (d && non_negative(*d) && d->get<std::uint64_t>() <= 255) r.decimals = d->get<std::uint8_t>();
  } else {
    r.amount = amount_text(member(*info, "amount"));
  }
  // Decimals are borrowed only from an entry of the same mint; another token's scale would
  // misstate the amount. For example, 2500000 raw units are 2.5 at 6 decimals but 0.0025 at 9.
  if (!r.decimals && known && (!r.token_mint || known->mint == r.token_mint)) r.decimals = known->decimals;
  if (r.token_mint) r.token_symbol = lookup_well_known_token(*r.token_mint).first;
  return true;
}

}  // namespace

// Walks the message's top-level instructions in order and stops at the first recognised transfer.
// A transaction holding a SOL transfer followed by a token transfer is thus recorded as the SOL
// one. With no recognised transfer the record stays as it came.
void classify_transaction(const json& tx, std::string_view address, TransactionRecord& r) {
  const json* transaction = member(tx, "transaction");
  const json* message = transaction ? member(*transaction, "message") : nullptr;
  const json* instructions = message ? member(*message, "instructions") : nullptr;
  if (!instructions || !instructions->is_array()) return;
  const auto accounts = token_accounts_of(tx);
  for (const auto& ix : *instructions) {
    if (!ix.is_object() || !member(ix, "parsed")) continue;
    // The helpers work on a copy, so the caller's record changes only once one of them has
    // succeeded.
    TransactionRecord probe = r;
    if (sol_transfer(ix, address, probe) || token_transfer(ix, address, accounts, probe)) {
      r = std::move(probe);
      return;
    }
  }
}

namespace {

// The signature list of one address (parameters checked by the caller), as
// the endpoint gives it.
std::expected<json, WalletError> signature_entries(const SolanaRpc& rpc, const std::string& address, const json& cfg) {
  // The answer's shape is checked inside the retried call, so a malformed list reaches with_retry
  // as an error just like a failed request.
  return rpc.with_retry<json>([&]() -> std::expected<json, WalletError> {
    auto r = rpc.request("getSignaturesForAddress", json::array({address, cfg}));
    if (!r) {
      WalletError e = WalletError::rpc("Failed to get signatures: " + r.error().detail);
      // The error is rebuilt with a longer text, so the flag must be carried over by hand; callers
      // use it to tell silence from a refusal.
      e.unreachable = r.error().unreachable;
      return std::unexpected(std::move(e));
    }
    const auto invalid = [](const char* why) {
      return std::unexpected(WalletError::rpc(std::string("Failed to get signatures: invalid answer: ") + why));
    };
    if (!r->is_array()) return invalid("not a list");
    // One bad entry rejects the whole list. record_of_entry relies on this check, since it reads
    // signature and slot without testing them.
    for (const auto& e : *r)
      if (!text_member(e, "signature") || !member(e, "slot") || !(*member(e, "slot")).is_number_unsigned())
        return invalid("entry without signature or slot");
    return std::move(*r);
  });
}

// A signature list entry as a record without its transfer details.
TransactionRecord record_of_entry(const json& e) {
  // Needs an entry that signature_entries has accepted: dereferencing a missing signature or slot
  // would be undefined behaviour.
  TransactionRecord r;
  r.signature = *text_member(e, "signature");
  r.slot = e["slot"].get<std::uint64_t>();
  if (const json* bt = member(e, "blockTime"); bt && bt->is_number_integer()) r.timestamp = bt->get<std::int64_t>();
  const json* err = member(e, "err");
  // The endpoint reports success as a null `err`; an absent one is taken the same way.
  r.success = !err || err->is_null();
  r.memo = text_member(e, "memo");
  return r;
}

// Paging limits that have passed the signature parser, in its own base58 form; an empty one means
// no limit on that side.
struct ListBounds {
  std::optional<std::string> until;
  std::optional<std::string> before;
};

std::expected<ListBounds, WalletError> checked_bounds(std::optional<std::string_view> until,
                                                      std::optional<std::string_view> before) {
  ListBounds out;
  if (until) {
    auto s = zazu_solana::Signature::parse(*until);
    if (!s) return std::unexpected(WalletError::rpc("Invalid until_signature: " + s.error().text));
    out.until = s->to_base58();
  }
  if (before) {
    auto s = zazu_solana::Signature::parse(*before);
    if (!s) return std::unexpected(WalletError::rpc("Invalid before_signature: " + s.error().text));
    out.before = s->to_base58();
  }
  return out;
}

json list_config(const SolanaRpc& rpc, std::size_t limit, const ListBounds& bounds) {
  json cfg = {{"limit", limit}, {"commitment", to_string(rpc.commitment)}};
  // An unset bound is left out of the request altogether rather than sent as null.
  if (bounds.until) cfg["until"] = *bounds.until;
  if (bounds.before) cfg["before"] = *bounds.before;
  return cfg;
}

}  // namespace

std::expected<std::vector<TransactionRecord>, WalletError> list_signatures(const SolanaRpc& rpc,
                                                                           std::string_view address, std::size_t limit,
                                                                           std::optional<std::string_view> until,
                                                                           std::optional<std::string_view> before) {
  // The address and both bounds are parsed before any request, so bad input fails without network
  // traffic.
  auto key = zazu_solana::Pubkey::parse(address);
  if (!key) return std::unexpected(WalletError::rpc("Invalid address: " + key.error().text));
  auto bounds = checked_bounds(until, before);
  if (!bounds) return std::unexpected(std::move(bounds.error()));
  auto entries = signature_entries(rpc, key->to_base58(), list_config(rpc, limit, *bounds));
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<TransactionRecord> out;
  out.reserve(entries->size());
  for (const auto& e : *entries) out.push_back(record_of_entry(e));
  return out;
}

std::expected<void, WalletError> read_details(const SolanaRpc& rpc, std::string_view address,
                                              TransactionRecord& record) {
  // A record whose signature does not parse cannot be looked up; it counts as done and keeps its
  // fields.
  if (!zazu_solana::Signature::parse(record.signature)) return {};
  // Without `maxSupportedTransactionVersion` the endpoint answers a versioned transaction with an
  // error; 0 admits legacy and version 0 transactions.
  json tcfg = {{"encoding", "jsonParsed"},
               {"maxSupportedTransactionVersion", 0},
               {"commitment", to_string(rpc.commitment)}};
  auto tx = rpc.request("getTransaction", json::array({record.signature, tcfg}));
  if (!tx) {
    if (!tx.error().unreachable) return {};
    WalletError e = WalletError::rpc("Failed to get transaction: " + tx.error().detail);
    e.unreachable = true;
    return std::unexpected(std::move(e));
  }
  // A transaction the endpoint does not know comes back as null, which is not an object and so
  // changes nothing.
  if (tx->is_object()) classify_transaction(*tx, address, record);
  return {};
}

std::vector<bool> add_token_account_lists(const SolanaRpc& rpc, std::string_view address, std::size_t limit,
                                          std::optional<std::uint64_t> above_slot,
                                          std::vector<TransactionRecord>& records) {
  // Runs parallel to `records`: each push to one needs a push to the other, or the flags would
  // describe the wrong records.
  std::vector<bool> of_own(records.size(), true);
  auto accounts = get_token_accounts(rpc, address);
  if (!accounts) return of_own;
  std::set<std::string> seen;
  // Seeding with the wallet's own signatures makes its copy win over a token account's, and the
  // flag stays true. Later inserts also drop repeats between two token accounts.
  for (const auto& r : records) seen.insert(r.signature);
  for (const auto& a : *accounts) {
    auto listed = list_signatures(rpc, a.token_account, limit, std::nullopt, std::nullopt);
    if (!listed) continue;
    for (auto& r : *listed) {
      // With `above_slot` 500, a record in slot 500 is dropped and one in 501 kept.
      if (above_slot && r.slot <= *above_slot) continue;
      if (!seen.insert(r.signature).second) continue;
      records.push_back(std::move(r));
      of_own.push_back(false);
    }
  }
  // Newest first, the wallet's own order kept within a slot.
  std::vector<std::size_t> order(records.size());
  // Positions are sorted instead of records so that the flags can follow the same order. Slots 90,
  // 70, 80 with flags true, true, false give the order 0, 2, 1 and the flags true, false, true.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability matters because records of one slot compare equal, and their listed order is the
  // only one known.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return records[a].slot > records[b].slot; });
  std::vector<TransactionRecord> sorted;
  std::vector<bool> sorted_own;
  sorted.reserve(records.size());
  sorted_own.reserve(records.size());
  for (std::size_t i : order) {
    // Moving is possible here because sorting, which reads the slots, is over and each position
    // occurs once.
    sorted.push_back(std::move(records[i]));
    sorted_own.push_back(of_own[i]);
  }
  records = std::move(sorted);
  return sorted_own;
}

}  // namespace zazu_wallet::rpc
