#include "wallet/effects.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"

#include "solana/programs.hpp"
#include "wallet/amounts.hpp"
#include "wallet/rpc.hpp"

namespace zazu_wallet::rpc {

using zazu_solana::Pubkey;

namespace {

constexpr std::string_view kAddressLookupTableProgramId = "AddressLookupTab1e1111111111111111111111111";
constexpr std::string_view kWrappedSolMint = "So11111111111111111111111111111111111111112";
constexpr std::string_view kComputeBudgetProgramId = "ComputeBudget111111111111111111111111111111";
// Address lookup table: a 56-byte header whose first four bytes are the
// state tag (1: a table), then the addresses, 32 bytes each.
constexpr std::size_t kLookupTableHeader = 56;

const Pubkey& lookup_table_program() {
  static const Pubkey k = *Pubkey::parse(kAddressLookupTableProgramId);
  return k;
}
const Pubkey& wrapped_sol_mint() {
  static const Pubkey k = *Pubkey::parse(kWrappedSolMint);
  return k;
}

Pubkey key_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  Pubkey k;
  std::memcpy(k.bytes.data(), data.data() + offset, 32);
  return k;
}
std::uint64_t u64_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[offset + static_cast<std::size_t>(i)];
  return v;
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 | static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

// The part of a token account (either token program) that the check reads.
struct TokenAccount {
  Pubkey program;
  Pubkey mint;
  Pubkey owner;
  std::uint64_t amount = 0;
  std::optional<Pubkey> delegate;
  std::uint64_t delegated_amount = 0;
  std::optional<Pubkey> close_authority;
};

std::optional<TokenAccount> token_account_of(const AccountInfo& a) {
  if (a.owner != zazu_solana::token_program() && a.owner != zazu_solana::token_2022_program()) return std::nullopt;
  const auto& d = a.data;
  // 165 bytes; Token-2022 accounts with extensions carry the account type 2
  // right after them (mints are 82 bytes, or type 1 there).
  if (d.size() < 165 || (d.size() > 165 && d[165] != 2) || d[108] == 0) return std::nullopt;
  TokenAccount t;
  t.program = a.owner;
  t.mint = key_at(d, 0);
  t.owner = key_at(d, 32);
  t.amount = u64_at(d, 64);
  if (u32_at(d, 72) != 0) t.delegate = key_at(d, 76);
  t.delegated_amount = u64_at(d, 121);
  if (u32_at(d, 129) != 0) t.close_authority = key_at(d, 133);
  return t;
}

// An account counts as present while it holds lamports: the runtime drops
// accounts left without.
const AccountInfo* present(const std::optional<AccountInfo>& a) { return a && a->lamports > 0 ? &*a : nullptr; }

std::string raw_units_text(unsigned __int128 raw) {
  if (raw > UINT64_MAX) return "more than 18446744073709551615 raw units";
  return std::to_string(static_cast<std::uint64_t>(raw)) + " raw units";
}

std::string sol_text(unsigned __int128 lamports) {
  if (lamports > UINT64_MAX) return "more than 18446744073 SOL";
  return token_raw_to_ui(static_cast<std::uint64_t>(lamports), 9) + " SOL";
}
std::string token_text(unsigned __int128 raw, std::uint8_t decimals, const Pubkey& mint) {
  const std::string units = raw > UINT64_MAX ? raw_units_text(raw) : token_raw_to_ui(static_cast<std::uint64_t>(raw), decimals);
  return units + " of token " + mint.to_base58();
}

bool is_sol(const AssetAmount& a) { return !a.mint || *a.mint == wrapped_sol_mint(); }

const Pubkey& compute_budget_program() {
  static const Pubkey k = *Pubkey::parse(kComputeBudgetProgramId);
  return k;
}

std::uint64_t saturated(unsigned __int128 v) { return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v); }

// Holdings of the wallet in the watched accounts: SOL is the lamports of the
// wallet's account and of its token accounts (rent and wrapped SOL); tokens
// by mint, wrapped SOL left out (its lamports are counted as SOL).
struct Holdings {
  unsigned __int128 sol = 0;
  std::map<Pubkey, unsigned __int128> tokens;
};

// Whether an account state is the wallet's: its own account, or a token
// account it owns.
bool held_by(const Pubkey& wallet, const Pubkey& key, const AccountInfo* a) {
  if (key == wallet) return true;
  if (!a) return false;
  auto t = token_account_of(*a);
  return t && t->owner == wallet;
}

Holdings holdings(const Pubkey& wallet, const std::vector<Pubkey>& keys, const std::vector<std::optional<AccountInfo>>& states) {
  Holdings h;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* a = present(states[i]);
    if (!a || !held_by(wallet, keys[i], a)) continue;
    h.sol += a->lamports;
    if (keys[i] == wallet) continue;
    auto t = token_account_of(*a);
    if (t->mint != wrapped_sol_mint()) h.tokens[t->mint] += t->amount;
  }
  return h;
}

std::unexpected<std::string> refuse(std::string reason) { return std::unexpected(std::move(reason)); }

// What reaches accounts the wallet does not hold, by receiver.
std::vector<EffectReport::Receipt> receipts_of(const Pubkey& wallet, const std::vector<Pubkey>& keys,
                                               const std::vector<std::optional<AccountInfo>>& pre,
                                               const std::vector<std::optional<AccountInfo>>& post) {
  std::vector<EffectReport::Receipt> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* was = present(pre[i]);
    const AccountInfo* now = present(post[i]);
    if (!now || held_by(wallet, keys[i], now) || held_by(wallet, keys[i], was)) continue;
    const auto t = token_account_of(*now);
    const Pubkey to = t ? t->owner : keys[i];
    if (now->lamports > (was ? was->lamports : 0))
      out.push_back({to, {std::nullopt, now->lamports - (was ? was->lamports : 0), 9}});
    if (!t || t->mint == wrapped_sol_mint()) continue;
    const auto old_t = was ? token_account_of(*was) : std::nullopt;
    const std::uint64_t had = old_t && old_t->mint == t->mint ? old_t->amount : 0;
    if (t->amount > had) out.push_back({to, {t->mint, t->amount - had, 0}});
  }
  return out;
}

// Every account a transaction loads, in the runtime's order: the static
// keys, then the writable entries of its address tables, then their
// read-only entries (as read from the endpoint), each with whether the
// transaction may write it. The error is the reason for a refusal.
struct LoadedKeys {
  std::vector<Pubkey> keys;
  std::vector<bool> writable;
  // The writable ones, each once.
  std::vector<Pubkey> written() const {
    std::vector<Pubkey> out;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (writable[i] && std::find(out.begin(), out.end(), keys[i]) == out.end()) out.push_back(keys[i]);
    return out;
  }
};

std::expected<LoadedKeys, std::string> loaded_keys(const SolanaRpc& rpc, const zazu_solana::VersionedTransaction& tx) {
  const auto& header = zazu_solana::header_of(tx.message);
  const auto& keys = zazu_solana::static_keys_of(tx.message);
  LoadedKeys out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.keys.push_back(keys[i]);
    out.writable.push_back(zazu_solana::is_writable_index(header, keys.size(), i));
  }
  const auto* v0 = std::get_if<zazu_solana::V0Message>(&tx.message);
  if (!v0 || v0->address_table_lookups.empty()) return out;
  std::vector<Pubkey> tables;
  for (const auto& l : v0->address_table_lookups) tables.push_back(l.account_key);
  auto states = rpc.get_multiple_accounts(tables);
  if (!states) return std::unexpected("its address tables could not be read: " + states.error());
  std::vector<std::vector<Pubkey>> entries(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto& t = states->accounts[i];
    const std::string name = tables[i].to_base58();
    if (!t || t->owner != lookup_table_program() || t->data.size() < kLookupTableHeader || u32_at(t->data, 0) != 1 ||
        (t->data.size() - kLookupTableHeader) % 32 != 0)
      return std::unexpected("its address table " + name + " is not a readable address table");
    const std::size_t count = (t->data.size() - kLookupTableHeader) / 32;
    for (std::size_t e = 0; e < count; ++e) entries[i].push_back(key_at(t->data, kLookupTableHeader + 32 * e));
    const auto& l = v0->address_table_lookups[i];
    for (const auto* indexes : {&l.writable_indexes, &l.readonly_indexes})
      for (std::uint8_t index : *indexes)
        if (index >= count)
          return std::unexpected("it names entry " + std::to_string(index) + " of address table " + name + ", which has " +
                                 std::to_string(count));
  }
  for (bool writable : {true, false})
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const auto& l = v0->address_table_lookups[i];
      for (std::uint8_t index : writable ? l.writable_indexes : l.readonly_indexes) {
        out.keys.push_back(entries[i][index]);
        out.writable.push_back(writable);
      }
    }
  return out;
}

// The amounts the simulation started from, put into the states read before
// it: the lamports of each written account and the units of each token
// account, as the node gives them from the same run (transactions that land
// between the read and the simulation are thus not counted as this one's).
// Who owns what, and the authorities, stay as read. A node that gives no
// balances before leaves the states as read.
std::expected<void, std::string> amounts_before(const SolanaRpc::Simulation& sim, const std::vector<Pubkey>& loaded,
                                                const std::vector<Pubkey>& written, std::vector<std::optional<AccountInfo>>& states) {
  if (!sim.pre_balances) return {};
  const auto& balances = *sim.pre_balances;
  if (balances.size() != loaded.size())
    return std::unexpected("the endpoint's simulation gives the balances of " + std::to_string(balances.size()) +
                           " accounts where the transaction loads " + std::to_string(loaded.size()));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto index = static_cast<std::size_t>(std::find(loaded.begin(), loaded.end(), written[i]) - loaded.begin());
    auto& state = states[i];
    if (balances[index] == 0) {
      state.reset();
      continue;
    }
    if (!state) state = AccountInfo{0, zazu_solana::system_program(), {}, false};
    state->lamports = balances[index];
    const auto t = std::find_if(sim.pre_token_balances.begin(), sim.pre_token_balances.end(),
                                [&](const SolanaRpc::TokenBalance& b) { return b.index == index; });
    if (t == sim.pre_token_balances.end()) continue;
    auto& d = state->data;
    if (!token_account_of(*state)) {
      // Not a token account when read: one as the simulation found it.
      state->owner = t->program;
      d.assign(165, 0);
      std::memcpy(d.data(), t->mint.bytes.data(), 32);
      std::memcpy(d.data() + 32, t->owner.bytes.data(), 32);
      d[108] = 1;
    }
    for (int b = 0; b < 8; ++b) d[64 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(t->amount >> (8 * b));
  }
  return {};
}

// Token-program instruction tags the check reads straight from the message.
constexpr std::uint8_t kTokenCloseAccount = 9;

}  // namespace

std::uint64_t MessageFee::total() const { return saturated(static_cast<unsigned __int128>(signatures) + priority); }
std::uint64_t EffectReport::total() const {
  return std::max(saturated(static_cast<unsigned __int128>(fee.total()) + paid_to_others), own_beyond);
}

MessageFee message_fee(const zazu_solana::VersionedMessage& m, std::uint64_t lamports_per_signature) {
  // The runtime's rule: without a limit of its own a transaction may use
  // 200,000 units per instruction, never more than 1,400,000 in all.
  constexpr std::uint64_t kUnitsPerInstruction = 200'000, kMaxUnits = 1'400'000;
  MessageFee f;
  f.signatures = saturated(static_cast<unsigned __int128>(zazu_solana::header_of(m).num_required_signatures) * lamports_per_signature);
  const auto& keys = zazu_solana::static_keys_of(m);
  std::optional<std::uint64_t> limit, price;
  std::uint64_t others = 0;
  for (const auto& ix : zazu_solana::instructions_of(m)) {
    if (ix.program_id_index >= keys.size() || keys[ix.program_id_index] != compute_budget_program()) {
      ++others;
      continue;
    }
    if (ix.data.size() == 5 && ix.data[0] == 2) limit = u32_at(ix.data, 1);
    else if (ix.data.size() == 9 && ix.data[0] == 3) price = u64_at(ix.data, 1);
  }
  if (!price || *price == 0) return f;
  const std::uint64_t units = std::min(limit.value_or(others * kUnitsPerInstruction), kMaxUnits);
  f.priority = saturated((static_cast<unsigned __int128>(*price) * units + 999'999) / 1'000'000);
  return f;
}

std::expected<std::uint64_t, std::string> lamports_per_signature(const SolanaRpc& rpc, const Pubkey& payer,
                                                                 const zazu_solana::Hash& blockhash) {
  zazu_solana::LegacyMessage probe;
  probe.header.num_required_signatures = 1;
  probe.account_keys = {payer};
  probe.recent_blockhash = blockhash;
  auto r = rpc.call("getFeeForMessage",
                    nlohmann::json::array({zazu_base::base64_encode(zazu_solana::serialize(probe)), {{"commitment", "processed"}}}));
  if (!r) return std::unexpected(r.error());
  const auto* v = member(*r, "value");
  if (!v || !v->is_number_unsigned()) return std::unexpected("the answer names no fee (its blockhash may have expired)");
  return v->get<std::uint64_t>();
}

std::expected<std::optional<LandedCost>, std::string> landed_cost(const SolanaRpc& rpc, std::string_view signature,
                                                                  std::chrono::steady_clock::time_point deadline) {
  const nlohmann::json config = {{"commitment", to_string(rpc.commitment)}, {"encoding", "base64"},
                                 {"maxSupportedTransactionVersion", 0}};
  // A bounded read: every exchange is cut at the deadline, and none starts
  // after it (the client's own bound, RpcOptions::deadline).
  SolanaRpc bounded = rpc;
  if (deadline != std::chrono::steady_clock::time_point::max())
    bounded.options.deadline = std::min(bounded.options.deadline.value_or(deadline), deadline);
  for (int attempt = 0;; ++attempt) {
    auto r = bounded.call("getTransaction", nlohmann::json::array({std::string(signature), config}));
    if (!r) return std::unexpected(r.error());
    if (!r->is_null()) {
      const auto* meta = member(*r, "meta");
      const auto* fee = meta ? member(*meta, "fee") : nullptr;
      const auto* pre = meta ? member(*meta, "preBalances") : nullptr;
      const auto* post = meta ? member(*meta, "postBalances") : nullptr;
      const auto* err = meta ? member(*meta, "err") : nullptr;
      if (!fee || !fee->is_number_unsigned() || !pre || !pre->is_array() || pre->empty() || !(*pre)[0].is_number_unsigned() ||
          !post || !post->is_array() || post->empty() || !(*post)[0].is_number_unsigned())
        return std::unexpected(std::string("invalid getTransaction answer: no fee or balances of its fee payer"));
      LandedCost c;
      c.failed = err && !err->is_null();
      c.fee = fee->get<std::uint64_t>();
      c.before = (*pre)[0].get<std::uint64_t>();
      c.after = (*post)[0].get<std::uint64_t>();
      return c;
    }
    if (attempt == 2 || std::chrono::steady_clock::now() + rpc.options.poll_interval >= deadline) return std::optional<LandedCost>();
    std::this_thread::sleep_for(rpc.options.poll_interval);
  }
}

std::string governed_account_text(const GovernedWithdrawal& w) {
  return std::string(w.kind == zazu_solana::Governed::Nonce ? "nonce account " : "stake account ") + w.from.to_base58() +
         " that the wallet governs";
}

namespace {

// One simulation of a transaction: the accounts it loads and writes, their
// states before (with the amounts the simulation started from) and after,
// and the endpoint's lamports per signature when the wallet pays its fee.
struct Simulated {
  LoadedKeys loaded;
  std::vector<Pubkey> keys;
  std::vector<std::optional<AccountInfo>> pre, post;
  std::optional<std::uint64_t> lamports_per_signature;
};

std::expected<Simulated, std::string> simulate_effect(const SolanaRpc& rpc, const zazu_solana::VersionedTransaction& tx,
                                                      const Pubkey& wallet) {
  // Accounts the transaction cannot write keep their state; the others are
  // read now and asked for in the simulation.
  auto loaded = loaded_keys(rpc, tx);
  if (!loaded) return refuse(loaded.error());
  Simulated out;
  out.keys = loaded->written();
  out.loaded = std::move(*loaded);
  const auto& keys = out.keys;
  auto before = rpc.get_multiple_accounts(keys);
  if (!before) return refuse("the wallet's accounts could not be read: " + before.error());
  auto sim = rpc.simulate_with_accounts(tx, keys, before->slot);
  if (!sim) return refuse("the endpoint could not simulate it: " + sim.error());
  if (sim->already_processed) return refuse(*sim->error);
  if (sim->error) return refuse("its simulation failed: " + *sim->error);
  out.pre = before->accounts;
  if (auto started = amounts_before(*sim, out.loaded.keys, keys, out.pre); !started) return refuse(started.error());
  out.post = std::move(sim->accounts);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!out.post[i]) return refuse("the endpoint's simulation gives no state for account " + keys[i].to_base58());
  const auto& statics = zazu_solana::static_keys_of(tx.message);
  if (!statics.empty() && statics[0] == wallet) {
    // Asked with the blockhash the transaction carries; one that carries a
    // durable nonce in its place is asked with the newest blockhash (a nonce
    // is no blockhash an endpoint knows).
    zazu_solana::Hash asked_with = zazu_solana::blockhash_of(tx.message);
    if (uses_durable_nonce(tx.message)) {
      auto newest = rpc.get_latest_blockhash();
      if (!newest) return refuse("the endpoint does not tell its fee: " + newest.error());
      asked_with = newest->hash;
    }
    auto lps = lamports_per_signature(rpc, wallet, asked_with);
    if (!lps) return refuse("the endpoint does not tell its fee: " + lps.error());
    out.lamports_per_signature = *lps;
  }
  return out;
}

// What the judges below read: one simulation of the transaction, the wallet
// asked to sign it, what it is allowed to do, the wallet's holdings before
// and after it, and the SOL `allowed` lets leave and requires to arrive.
struct Evidence {
  const SolanaRpc& rpc;
  const Simulated& seen;
  const zazu_solana::VersionedTransaction& tx;
  const Pubkey& wallet;
  const AllowedEffect& allowed;
  Holdings before, after;
  unsigned __int128 sol_may_spend = 0, sol_must_receive = 0;
};

// A judge passes the transaction or says why it is refused; one that
// measures something gives what it measured. A judge that needs what
// another measured takes it as an argument (judge_effect hands it over), so
// that nothing is read before it is measured.
using Verdict = std::expected<void, std::string>;
template <class T>
using Measured = std::expected<T, std::string>;

// The fee the message asks for (0 unless the wallet pays it), its priority
// fee held to the ceiling.
Measured<MessageFee> judge_fee(const Evidence& e) {
  if (!e.seen.lamports_per_signature) return MessageFee{};
  const MessageFee fee = message_fee(e.tx.message, *e.seen.lamports_per_signature);
  if (fee.priority > e.allowed.max_priority_fee)
    return refuse("it bids a priority fee of " + sol_text(fee.priority) + ", more than the " +
                  sol_text(e.allowed.max_priority_fee) + " a transaction built elsewhere may pay");
  return fee;
}

// Who owns the wallet's accounts after it, and who may spend or close its
// token accounts.
Verdict judge_owners(const Evidence& e) {
  const auto& keys = e.seen.keys;
  const auto& wallet = e.wallet;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* now = present(e.seen.post[i]);
    if (keys[i] == wallet) {
      if (now && now->owner != zazu_solana::system_program())
        return refuse("it would assign the wallet's account to another program (" + now->owner.to_base58() + ")");
      if (now && !now->data.empty()) return refuse("it would put data in the wallet's account, which then could no longer pay fees");
      continue;
    }
    const AccountInfo* was = present(e.seen.pre[i]);
    const auto old_t = was ? token_account_of(*was) : std::nullopt;
    if (!old_t || old_t->owner != wallet) {
      // Not the wallet's before: only what it becomes matters.
      const auto new_t = now ? token_account_of(*now) : std::nullopt;
      if (!new_t || new_t->owner != wallet) continue;
      if (new_t->delegate && *new_t->delegate != wallet)
        return refuse("it would let " + new_t->delegate->to_base58() + " spend the tokens of the wallet's account " + keys[i].to_base58());
      if (new_t->close_authority && *new_t->close_authority != wallet)
        return refuse("it would let " + new_t->close_authority->to_base58() + " close the wallet's token account " + keys[i].to_base58());
      continue;
    }
    if (!now) continue;  // closed: where its lamports went is judged by judge_closed_accounts and judge_sol_to_others
    const auto new_t = token_account_of(*now);
    if (!new_t || new_t->owner != wallet)
      return refuse("it would hand the wallet's token account " + keys[i].to_base58() + " to another owner (" +
                    (new_t ? new_t->owner : now->owner).to_base58() + ")");
    // A delegate or close authority other than the wallet that the
    // transaction sets, or lets spend more, would act later without it.
    if (new_t->delegate && *new_t->delegate != wallet &&
        (new_t->delegate != old_t->delegate || new_t->delegated_amount > old_t->delegated_amount))
      return refuse("it would let " + new_t->delegate->to_base58() + " spend the tokens of the wallet's account " + keys[i].to_base58());
    if (new_t->close_authority && *new_t->close_authority != wallet && new_t->close_authority != old_t->close_authority)
      return refuse("it would let " + new_t->close_authority->to_base58() + " close the wallet's token account " + keys[i].to_base58());
  }
  return {};
}

// An account of the wallet closed by the message itself gives its lamports
// back to the wallet, to no one else.
Verdict judge_closed_accounts(const Evidence& e) {
  const auto& loaded = e.seen.loaded.keys;
  const auto& keys = e.seen.keys;
  const auto& statics = zazu_solana::static_keys_of(e.tx.message);
  for (const auto& ix : zazu_solana::instructions_of(e.tx.message)) {
    if (ix.program_id_index >= statics.size()) continue;
    const Pubkey& program = statics[ix.program_id_index];
    if (program != zazu_solana::token_program() && program != zazu_solana::token_2022_program()) continue;
    if (ix.data.empty() || ix.data[0] != kTokenCloseAccount || ix.accounts.size() < 2) continue;
    if (ix.accounts[0] >= loaded.size() || ix.accounts[1] >= loaded.size()) continue;
    const Pubkey& account = loaded[ix.accounts[0]];
    const Pubkey& destination = loaded[ix.accounts[1]];
    const auto at = std::find(keys.begin(), keys.end(), account);
    if (at == keys.end() || destination == e.wallet) continue;
    const AccountInfo* was = present(e.seen.pre[static_cast<std::size_t>(at - keys.begin())]);
    if (was && held_by(e.wallet, account, was))
      return refuse("it would close the wallet's token account " + account.to_base58() + " and send its lamports to " +
                    destination.to_base58());
  }
  return {};
}

// Every instruction that hands an authority over (to another than the
// wallet) or sets a stake lockup, in the message's order.
std::vector<zazu_solana::AuthorityChange> authorities_handed_over(const Evidence& e) {
  const auto& loaded = e.seen.loaded.keys;
  const auto& keys = e.seen.keys;
  std::vector<zazu_solana::AuthorityChange> out;
  for (const auto& ix : zazu_solana::instructions_of(e.tx.message)) {
    if (ix.program_id_index >= loaded.size()) continue;
    std::vector<Pubkey> accounts;
    for (const auto a : ix.accounts)
      if (a < loaded.size()) accounts.push_back(loaded[a]);
    if (accounts.size() != ix.accounts.size()) continue;
    auto change = zazu_solana::authority_change_of(loaded[ix.program_id_index], accounts, ix.data);
    if (!change) continue;
    // The wallet keeping or gaining an authority hands nothing over (a
    // lockup set, and a lookup table closed, are named whoever gains).
    using Role = zazu_solana::AuthorityChange::Role;
    if (change->to == e.wallet && change->role != Role::Lockup && change->role != Role::LookupTableClosed) continue;
    if (change->role == zazu_solana::AuthorityChange::Role::Upgrade) {
      const auto at = std::find(keys.begin(), keys.end(), change->account);
      const AccountInfo* was = at == keys.end() ? nullptr : present(e.seen.pre[static_cast<std::size_t>(at - keys.begin())]);
      if (was && zazu_solana::is_loader_buffer({was->owner, was->data}))
        change->role = zazu_solana::AuthorityChange::Role::Buffer;
    }
    out.push_back(std::move(*change));
  }
  return out;
}

// Every authority of the wallet that the simulated states show it losing
// otherwise (through a program the transaction calls), every setting of a
// mint changed under its authority and who governs each account it makes,
// added to `named` unless already there.
void add_authorities_seen_in_states(const Evidence& e, std::vector<zazu_solana::AuthorityChange>& named) {
  const auto& keys = e.seen.keys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* was = present(e.seen.pre[i]);
    const AccountInfo* now = present(e.seen.post[i]);
    if (!now) continue;
    const zazu_solana::AccountState after{now->owner, now->data};
    std::vector<zazu_solana::AuthorityChange> found;
    if (was) {
      found = zazu_solana::authorities_lost(keys[i], e.wallet, {was->owner, was->data}, after);
      auto made = zazu_solana::authorities_made(keys[i], e.wallet, {was->owner, was->data}, after);
      found.insert(found.end(), made.begin(), made.end());
    } else {
      found = zazu_solana::authorities_made(keys[i], e.wallet, {zazu_solana::system_program(), {}}, after);
    }
    for (auto& lost : found) {
      const bool already = std::any_of(named.begin(), named.end(), [&](const auto& c) {
        return c.account == lost.account && c.role == lost.role && c.token_type == lost.token_type &&
               c.created == lost.created && (c.role != zazu_solana::AuthorityChange::Role::Setting || c.setting == lost.setting);
      });
      if (!already) named.push_back(std::move(lost));
    }
  }
}

// Who governs what after it: each authority handed over is named, and
// held to exactly those `allowed` names.
Measured<std::vector<zazu_solana::AuthorityChange>> judge_authorities(const Evidence& e) {
  auto handed = authorities_handed_over(e);
  add_authorities_seen_in_states(e, handed);
  if (e.allowed.any_amount) return handed;
  const auto& may = e.allowed.may_change_authorities;
  for (const auto& c : handed)
    if (std::find(may.begin(), may.end(), c) == may.end())
      return refuse("it " + zazu_solana::describe(c) + ", which " + e.allowed.basis + " does not allow");
  return handed;
}

// What leaves accounts the wallet governs (its stake and nonce accounts):
// named, and held to what is allowed.
Measured<std::vector<GovernedWithdrawal>> judge_governed_withdrawals(const Evidence& e) {
  const auto& keys = e.seen.keys;
  const auto& allowed = e.allowed;
  std::vector<GovernedWithdrawal> taken;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* was = present(e.seen.pre[i]);
    if (!was || held_by(e.wallet, keys[i], was)) continue;
    const auto kind = zazu_solana::governed_by(e.wallet, {was->owner, was->data});
    const AccountInfo* now = present(e.seen.post[i]);
    const std::uint64_t has = now ? now->lamports : 0;
    if (kind == zazu_solana::Governed::None || has >= was->lamports) continue;
    const GovernedWithdrawal w{keys[i], kind, was->lamports - has};
    if (!allowed.any_amount) {
      const auto may = std::find_if(allowed.may_withdraw.begin(), allowed.may_withdraw.end(),
                                    [&](const GovernedWithdrawal& m) { return m.from == w.from; });
      if (may == allowed.may_withdraw.end())
        return refuse("it would take " + sol_text(w.lamports) + " out of " + governed_account_text(w) + ", which " + allowed.basis +
                      " does not allow");
      if (w.lamports > may->lamports)
        return refuse("it would take " + sol_text(w.lamports - may->lamports) + " more out of " + governed_account_text(w) + " than " +
                      allowed.basis + " allows");
    }
    taken.push_back(w);
  }
  return taken;
}

// Tokens that leave the wallet, each held to what it may spend of it.
Verdict judge_tokens_out(const Evidence& e) {
  if (e.allowed.any_amount) return {};
  const auto& allowed = e.allowed;
  for (const auto& [mint, was] : e.before.tokens) {
    const auto it = e.after.tokens.find(mint);
    const unsigned __int128 now = it == e.after.tokens.end() ? 0 : it->second;
    if (now >= was) continue;
    const auto spend = std::find_if(allowed.may_spend.begin(), allowed.may_spend.end(),
                                    [&](const AssetAmount& s) { return !is_sol(s) && *s.mint == mint; });
    if (spend == allowed.may_spend.end())
      return refuse("it would move " + raw_units_text(was - now) + " of token " + mint.to_base58() + " out of the wallet, which " +
                    allowed.basis + " does not allow");
    if (was - now > spend->amount)
      return refuse("it would move " + token_text(was - now - spend->amount, spend->decimals, mint) + " more than " + allowed.basis +
                    " allows");
  }
  return {};
}

// Lamports that reach accounts the wallet does not own (after the
// transaction), beyond the SOL it may spend, are refused in any amount,
// unless it may pay rent to others (then they are what it pays them: the
// measure). What reaches others from the accounts the wallet governs (its
// `withdrawals` from them) counts as taken out of them, not as the SOL it
// may spend.
Measured<std::uint64_t> judge_sol_to_others(const Evidence& e, const std::vector<GovernedWithdrawal>& withdrawals) {
  const auto& keys = e.seen.keys;
  unsigned __int128 to_others = 0, withdrawn = 0;
  for (const auto& w : withdrawals) withdrawn += w.lamports;
  std::optional<Pubkey> closed;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* was = present(e.seen.pre[i]);
    const AccountInfo* now = present(e.seen.post[i]);
    if (!now && was && held_by(e.wallet, keys[i], was)) closed = keys[i];
    if (!now || held_by(e.wallet, keys[i], now)) continue;
    const std::uint64_t had = was ? was->lamports : 0;
    if (now->lamports > had) to_others += now->lamports - had;
  }
  if (to_others <= e.sol_may_spend + withdrawn || e.allowed.any_amount) return 0;
  const unsigned __int128 beyond = to_others - e.sol_may_spend - withdrawn;
  if (!e.allowed.may_pay_rent_to_others) {
    if (closed)
      return refuse("it would close the wallet's token account " + closed->to_base58() + " and send " + sol_text(beyond) +
                    " to accounts the wallet does not own");
    return refuse("it would send " + sol_text(beyond) + " to accounts the wallet does not own, beyond what " + e.allowed.basis +
                  " allows");
  }
  return saturated(beyond);
}

// The wallet's SOL (its account and its token accounts together): what
// leaves beyond the SOL it may spend, the `fee` and what it pays others
// (`paid_to_others`), or what arrives short of what it must receive.
Verdict judge_sol_moved(const Evidence& e, const MessageFee& fee, std::uint64_t paid_to_others) {
  if (e.allowed.any_amount) return {};
  const unsigned __int128 a = e.before.sol, b = e.after.sol;
  const unsigned __int128 fee_and_rent = static_cast<unsigned __int128>(fee.total()) + paid_to_others;
  if (b + e.sol_may_spend + fee_and_rent >= a + e.sol_must_receive) return {};
  if (e.sol_must_receive > 0)
    return refuse("it would bring " + sol_text(b + fee_and_rent > a ? b + fee_and_rent - a : 0) + " where " + e.allowed.basis +
                  " promises at least " + sol_text(e.sol_must_receive));
  return refuse("it would move " + sol_text(a - b - fee_and_rent - e.sol_may_spend) + " more than " + e.allowed.basis +
                " allows (beyond the fee of " + sol_text(fee.total()) + " its message asks for)");
}

// Every lamport that leaves the wallet's own account counts, wherever it
// goes (into its own token accounts too, as rent or wrapped SOL): no more
// than the SOL it may spend, the `fee` and the rent-exempt minimum of each
// account the transaction creates. The measure: what leaves that account,
// and of that what goes beyond the SOL it may spend.
struct OwnAccountOut {
  std::uint64_t out = 0;
  std::uint64_t beyond = 0;
};
Measured<OwnAccountOut> judge_own_account(const Evidence& e, const MessageFee& fee) {
  const auto& keys = e.seen.keys;
  const auto& pre = e.seen.pre;
  const auto& post = e.seen.post;
  OwnAccountOut own_out;
  const auto own = std::find(keys.begin(), keys.end(), e.wallet);
  if (own != keys.end()) {
    const std::size_t w = static_cast<std::size_t>(own - keys.begin());
    const std::uint64_t had = present(pre[w]) ? pre[w]->lamports : 0, has = present(post[w]) ? post[w]->lamports : 0;
    own_out.out = had > has ? had - has : 0;
  }
  own_out.beyond = own_out.out > e.sol_may_spend ? saturated(own_out.out - e.sol_may_spend) : 0;
  if (e.allowed.any_amount || own_out.beyond <= fee.total()) return own_out;
  unsigned __int128 rent = 0;
  std::map<std::size_t, std::uint64_t> by_size;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (present(pre[i]) || !present(post[i])) continue;
    const std::size_t size = post[i]->data.size();
    if (!by_size.contains(size)) {
      auto minimum = e.rpc.get_rent_exemption_minimum(size);
      if (!minimum) return refuse("the endpoint does not tell the rent of the accounts it creates: " + minimum.error().text());
      by_size[size] = *minimum;
    }
    rent += by_size[size];
  }
  if (own_out.beyond > fee.total() + rent)
    return refuse("it would take " + sol_text(own_out.beyond - fee.total() - rent) + " more out of the wallet's account than " +
                  e.allowed.basis + " allows (beyond the fee of " + sol_text(fee.total()) + " and " + sol_text(rent) +
                  " of rent for the accounts it creates)");
  return own_out;
}

// Each token the wallet must receive arrives by at least its amount.
Verdict judge_tokens_in(const Evidence& e) {
  for (const auto& r : e.allowed.must_receive) {
    if (is_sol(r)) continue;
    const auto wa = e.before.tokens.find(*r.mint), wb = e.after.tokens.find(*r.mint);
    const unsigned __int128 was = wa == e.before.tokens.end() ? 0 : wa->second;
    const unsigned __int128 now = wb == e.after.tokens.end() ? 0 : wb->second;
    const unsigned __int128 got = now > was ? now - was : 0;
    if (got < r.amount)
      return refuse("it would bring " + token_text(got, r.decimals, *r.mint) + " where " + e.allowed.basis + " promises at least " +
                    token_text(r.amount, r.decimals, *r.mint));
  }
  return {};
}

// What it does to the wallet, as measured: the SOL and each token that
// leaves or arrives, and who receives what.
void record_movements(const Evidence& e, EffectReport& report) {
  const auto& a = e.before;
  const auto& b = e.after;
  if (a.sol > b.sol) report.sol_out = saturated(a.sol - b.sol);
  if (b.sol > a.sol) report.sol_in = saturated(b.sol - a.sol);
  for (const auto& [mint, was] : a.tokens) {
    const auto it = b.tokens.find(mint);
    const unsigned __int128 now = it == b.tokens.end() ? 0 : it->second;
    if (now < was) report.tokens_out.push_back({mint, saturated(was - now), 0});
  }
  for (const auto& [mint, now] : b.tokens) {
    const auto it = a.tokens.find(mint);
    const unsigned __int128 was = it == a.tokens.end() ? 0 : it->second;
    if (now > was) report.tokens_in.push_back({mint, saturated(now - was), 0});
  }
  report.receipts = receipts_of(e.wallet, e.seen.keys, e.seen.pre, e.seen.post);
}

// What one simulation shows the transaction doing, held to `allowed`.
std::expected<EffectReport, std::string> judge_effect(const SolanaRpc& rpc, const Simulated& seen,
                                                      const zazu_solana::VersionedTransaction& tx, const Pubkey& wallet,
                                                      const AllowedEffect& allowed) {
  Evidence e{.rpc = rpc,
             .seen = seen,
             .tx = tx,
             .wallet = wallet,
             .allowed = allowed,
             .before = holdings(wallet, seen.keys, seen.pre),
             .after = holdings(wallet, seen.keys, seen.post)};
  for (const auto& s : allowed.may_spend)
    if (is_sol(s)) e.sol_may_spend += s.amount;
  for (const auto& r : allowed.must_receive)
    if (is_sol(r)) e.sol_must_receive += r.amount;
  // The judges in the order their refusals are given; what one measured is
  // handed to those that need it.
  EffectReport report;
  auto fee = judge_fee(e);
  if (!fee) return refuse(std::move(fee.error()));
  report.fee = *fee;
  for (const auto judge : {judge_owners, judge_closed_accounts})
    if (auto verdict = judge(e); !verdict) return refuse(std::move(verdict.error()));
  auto authorities = judge_authorities(e);
  if (!authorities) return refuse(std::move(authorities.error()));
  report.authorities = std::move(*authorities);
  auto withdrawals = judge_governed_withdrawals(e);
  if (!withdrawals) return refuse(std::move(withdrawals.error()));
  report.withdrawals = std::move(*withdrawals);
  if (auto verdict = judge_tokens_out(e); !verdict) return refuse(std::move(verdict.error()));
  auto to_others = judge_sol_to_others(e, report.withdrawals);
  if (!to_others) return refuse(std::move(to_others.error()));
  report.paid_to_others = *to_others;
  if (auto verdict = judge_sol_moved(e, report.fee, report.paid_to_others); !verdict) return refuse(std::move(verdict.error()));
  auto own = judge_own_account(e, report.fee);
  if (!own) return refuse(std::move(own.error()));
  report.own_out = own->out;
  report.own_beyond = own->beyond;
  if (auto verdict = judge_tokens_in(e); !verdict) return refuse(std::move(verdict.error()));
  record_movements(e, report);
  return report;
}

}  // namespace

std::expected<EffectReport, std::string> check_transaction_effect(const SolanaRpc& rpc, const zazu_solana::VersionedTransaction& tx,
                                                                const Pubkey& wallet, const AllowedEffect& allowed) {
  auto seen = simulate_effect(rpc, tx, wallet);
  if (!seen) return refuse(seen.error());
  return judge_effect(rpc, *seen, tx, wallet, allowed);
}

std::uint64_t leaves_of(const EffectReport& r) { return std::max(r.sol_out, r.own_out); }

AllowedEffect exactly(const EffectReport& measured, std::string basis) {
  AllowedEffect exact;
  exact.basis = std::move(basis);
  // What leaves the wallet's own account counts, into its own token
  // accounts too (wrapped SOL, rent); the fee is allowed beside it.
  const std::uint64_t fee = measured.fee.total(), leaves = leaves_of(measured);
  exact.may_spend.push_back({std::nullopt, leaves > fee ? leaves - fee : 0, 9});
  for (const auto& t : measured.tokens_out) exact.may_spend.push_back({t.mint, t.amount, 0});
  exact.may_change_authorities = measured.authorities;
  exact.may_withdraw = measured.withdrawals;
  return exact;
}

std::expected<MeasuredEffect, std::string> measure_transaction_effect(const SolanaRpc& rpc,
                                                                      const zazu_solana::VersionedTransaction& tx,
                                                                      const Pubkey& wallet, std::string measure_basis,
                                                                      std::string approval_basis) {
  auto seen = simulate_effect(rpc, tx, wallet);
  if (!seen) return refuse(seen.error());
  AllowedEffect measure;
  measure.any_amount = true;
  measure.basis = std::move(measure_basis);
  auto report = judge_effect(rpc, *seen, tx, wallet, measure);
  if (!report) return refuse(report.error());
  // The same simulation held to what an approval of it would allow: what
  // the check at signing counts is counted here too.
  auto held = judge_effect(rpc, *seen, tx, wallet, exactly(*report, "the wallet's reading of it"));
  if (!held) return refuse(held.error());
  AllowedEffect allowed = exactly(*report, std::move(approval_basis));
  return MeasuredEffect{std::move(*report), std::move(allowed)};
}

}  // namespace zazu_wallet::rpc
