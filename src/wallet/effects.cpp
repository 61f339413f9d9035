#include "wallet/effects.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "solana/programs.hpp"
#include "wallet/amounts.hpp"
#include "wallet/rpc.hpp"

namespace zazu_wallet::rpc {

using zazu_solana::Pubkey;

namespace {

constexpr std::string_view kAddressLookupTableProgramId = "AddressLookupTab1e1111111111111111111111111";
constexpr std::string_view kWrappedSolMint = "So11111111111111111111111111111111111111112";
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

// Holdings of the wallet in the watched accounts: SOL is the lamports of the
// wallet's account and of its token accounts (rent and wrapped SOL); tokens
// by mint, wrapped SOL left out (its lamports are counted as SOL).
struct Holdings {
  unsigned __int128 sol = 0;
  std::map<Pubkey, unsigned __int128> tokens;
};

Holdings holdings(const Pubkey& wallet, const std::vector<Pubkey>& keys, const std::vector<std::optional<AccountInfo>>& states) {
  Holdings h;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* a = present(states[i]);
    if (!a) continue;
    if (keys[i] == wallet) {
      h.sol += a->lamports;
      continue;
    }
    auto t = token_account_of(*a);
    if (!t || t->owner != wallet) continue;
    h.sol += a->lamports;
    if (t->mint != wrapped_sol_mint()) h.tokens[t->mint] += t->amount;
  }
  return h;
}

std::unexpected<std::string> refuse(std::string reason) { return std::unexpected(std::move(reason)); }

// The accounts a transaction may write, in its own order: the writable static
// keys, then the writable entries of its address tables as read from the
// endpoint. The error is the reason for a refusal.
std::expected<std::vector<Pubkey>, std::string> writable_accounts(const SolanaRpc& rpc, const zazu_solana::VersionedTransaction& tx) {
  const auto& header = zazu_solana::header_of(tx.message);
  const auto& keys = zazu_solana::static_keys_of(tx.message);
  std::vector<Pubkey> out;
  const auto add = [&out](const Pubkey& k) {
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  };
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (zazu_solana::is_writable_index(header, keys.size(), i)) add(keys[i]);
  const auto* v0 = std::get_if<zazu_solana::V0Message>(&tx.message);
  if (!v0 || v0->address_table_lookups.empty()) return out;
  std::vector<Pubkey> tables;
  for (const auto& l : v0->address_table_lookups) tables.push_back(l.account_key);
  auto states = rpc.get_multiple_accounts(tables);
  if (!states) return std::unexpected("its address tables could not be read: " + states.error());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto& t = states->accounts[i];
    const std::string name = tables[i].to_base58();
    if (!t || t->owner != lookup_table_program() || t->data.size() < kLookupTableHeader || u32_at(t->data, 0) != 1 ||
        (t->data.size() - kLookupTableHeader) % 32 != 0)
      return std::unexpected("its address table " + name + " is not a readable address table");
    const std::size_t count = (t->data.size() - kLookupTableHeader) / 32;
    for (std::uint8_t index : v0->address_table_lookups[i].writable_indexes) {
      if (index >= count)
        return std::unexpected("it names entry " + std::to_string(index) + " of address table " + name + ", which has " +
                               std::to_string(count));
      add(key_at(t->data, kLookupTableHeader + 32 * std::size_t{index}));
    }
  }
  return out;
}

}  // namespace

std::expected<void, std::string> check_transaction_effect(const SolanaRpc& rpc, const zazu_solana::VersionedTransaction& tx,
                                                          const Pubkey& wallet, const AllowedEffect& allowed) {
  // Accounts the transaction cannot write keep their state; the others are
  // read now and asked for in the simulation.
  auto watched = writable_accounts(rpc, tx);
  if (!watched) return refuse(watched.error());
  auto before = rpc.get_multiple_accounts(*watched);
  if (!before) return refuse("the wallet's accounts could not be read: " + before.error());
  auto sim = rpc.simulate_with_accounts(tx, *watched, before->slot);
  if (!sim) return refuse("the endpoint could not simulate it: " + sim.error());
  if (sim->error) return refuse("its simulation failed: " + *sim->error);
  const auto& keys = *watched;
  const auto& pre = before->accounts;
  const auto& post = sim->accounts;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!post[i]) return refuse("the endpoint's simulation gives no state for account " + keys[i].to_base58());

  // Who owns what.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AccountInfo* now = present(post[i]);
    if (keys[i] == wallet) {
      if (now && now->owner != zazu_solana::system_program())
        return refuse("it would assign the wallet's account to another program (" + now->owner.to_base58() + ")");
      if (now && !now->data.empty()) return refuse("it would put data in the wallet's account, which then could no longer pay fees");
      continue;
    }
    const AccountInfo* was = present(pre[i]);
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
    if (!now) continue;  // closed: where its lamports went is counted below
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

  // What leaves and what arrives.
  const Holdings a = holdings(wallet, keys, pre);
  const Holdings b = holdings(wallet, keys, post);
  unsigned __int128 sol_out_allowed = kMaxFeeAndRentLamports, sol_in_required = 0;
  for (const auto& s : allowed.may_spend)
    if (is_sol(s)) sol_out_allowed += s.amount;
  for (const auto& r : allowed.must_receive)
    if (is_sol(r)) sol_in_required += r.amount;
  if (b.sol + sol_out_allowed < a.sol + sol_in_required) {
    if (sol_in_required > 0)
      return refuse("it would bring " + sol_text(b.sol > a.sol ? b.sol - a.sol : 0) + " where " + allowed.basis +
                    " promises at least " + sol_text(sol_in_required));
    const unsigned __int128 spendable = sol_out_allowed - kMaxFeeAndRentLamports;
    return refuse("it would move " + sol_text(a.sol - b.sol - spendable) + " more than " + allowed.basis + " allows (at most " +
                  sol_text(kMaxFeeAndRentLamports) + " may go to fees and rent)");
  }
  for (const auto& [mint, was] : a.tokens) {
    const auto it = b.tokens.find(mint);
    const unsigned __int128 now = it == b.tokens.end() ? 0 : it->second;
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
  for (const auto& r : allowed.must_receive) {
    if (is_sol(r)) continue;
    const auto wa = a.tokens.find(*r.mint), wb = b.tokens.find(*r.mint);
    const unsigned __int128 was = wa == a.tokens.end() ? 0 : wa->second, now = wb == b.tokens.end() ? 0 : wb->second;
    const unsigned __int128 got = now > was ? now - was : 0;
    if (got < r.amount)
      return refuse("it would bring " + token_text(got, r.decimals, *r.mint) + " where " + allowed.basis + " promises at least " +
                    token_text(r.amount, r.decimals, *r.mint));
  }
  return {};
}

}  // namespace zazu_wallet::rpc
