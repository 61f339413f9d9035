#include "solana/authorities.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "base/time.hpp"
#include "solana/programs.hpp"

namespace zazu_solana {

namespace {

using Role = AuthorityChange::Role;
using Bytes = std::span<const std::uint8_t>;

// Little-endian readers that tell when the data is too short.
std::optional<std::uint64_t> u64_at(Bytes d, std::size_t at) {
  if (d.size() < at + 8) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
  return v;
}
std::optional<std::uint32_t> u32_at(Bytes d, std::size_t at) {
  if (d.size() < at + 4) return std::nullopt;
  return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
         static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
std::optional<Pubkey> key_at(Bytes d, std::size_t at) {
  if (d.size() < at + 32) return std::nullopt;
  Pubkey k;
  std::memcpy(k.bytes.data(), d.data() + at, 32);
  return k;
}

// A Rust Option (one tag byte, then the value when it is 1) at `at`; moves
// `at` past it. False when it cannot be read.
template <class T, class Read>
bool option_at(Bytes d, std::size_t& at, std::optional<T>& out, std::size_t size, Read read) {
  if (d.size() < at + 1 || d[at] > 1) return false;
  if (d[at++] == 0) return true;
  auto v = read(d, at);
  if (!v) return false;
  out = static_cast<T>(*v);
  at += size;
  return true;
}

std::optional<Pubkey> account_at(std::span<const Pubkey> accounts, std::size_t i) {
  if (i >= accounts.size()) return std::nullopt;
  return accounts[i];
}

// The stake program's StakeAuthorize: 0 the stake authority, 1 the withdraw one.
std::optional<Role> stake_role(std::optional<std::uint32_t> v) {
  if (!v || *v > 1) return std::nullopt;
  return *v == 0 ? Role::Staker : Role::Withdrawer;
}

std::optional<AuthorityChange> of_stake(std::span<const Pubkey> accounts, Bytes data) {
  const auto tag = u32_at(data, 0);
  const auto stake = account_at(accounts, 0);
  if (!tag || !stake) return std::nullopt;
  AuthorityChange c;
  c.account = *stake;
  switch (*tag) {
    case 1:    // Authorize(new authority, role)
    case 8: {  // AuthorizeWithSeed(new authority, role, seed, owner)
      const auto role = stake_role(u32_at(data, 36));
      c.to = key_at(data, 4);
      if (!role || !c.to) return std::nullopt;
      c.role = *role;
      return c;
    }
    case 10:    // AuthorizeChecked(role): the new authority signs as account 3
    case 11: {  // AuthorizeCheckedWithSeed(role, seed, owner)
      const auto role = stake_role(u32_at(data, 4));
      c.to = account_at(accounts, 3);
      if (!role || !c.to) return std::nullopt;
      c.role = *role;
      return c;
    }
    case 6:     // SetLockup(unix timestamp?, epoch?, custodian?)
    case 12: {  // SetLockupChecked(unix timestamp?, epoch?): a new custodian signs as account 2
      c.role = Role::Lockup;
      std::size_t at = 4;
      if (!option_at(data, at, c.unix_timestamp, 8, u64_at) || !option_at(data, at, c.epoch, 8, u64_at)) return std::nullopt;
      if (*tag == 6 && !option_at(data, at, c.to, 32, key_at)) return std::nullopt;
      if (*tag == 12) c.to = account_at(accounts, 2);
      return c;
    }
    default: return std::nullopt;
  }
}

std::optional<AuthorityChange> of_system(std::span<const Pubkey> accounts, Bytes data) {
  const auto tag = u32_at(data, 0);
  const auto account = account_at(accounts, 0);
  if (!tag || !account) return std::nullopt;
  AuthorityChange c;
  c.account = *account;
  switch (*tag) {
    case 7:  // AuthorizeNonceAccount(new authority)
      c.role = Role::Nonce;
      c.to = key_at(data, 4);
      break;
    case 1:  // Assign(program)
      c.role = Role::Program;
      c.to = key_at(data, 4);
      break;
    case 10: {  // AssignWithSeed(base, seed, program)
      const auto seed = u64_at(data, 36);
      if (!seed || *seed > data.size()) return std::nullopt;
      c.role = Role::Program;
      c.to = key_at(data, 44 + static_cast<std::size_t>(*seed));
      break;
    }
    default: return std::nullopt;
  }
  if (!c.to) return std::nullopt;
  return c;
}

std::optional<AuthorityChange> of_token(std::span<const Pubkey> accounts, Bytes data) {
  // SetAuthority(type, new authority as a COption: a tag byte, then the key when 1)
  constexpr std::uint8_t kSetAuthority = 6;
  const auto target = account_at(accounts, 0);
  if (!target || data.size() < 3 || data[0] != kSetAuthority || data[2] > 1) return std::nullopt;
  AuthorityChange c{Role::Token, *target, std::nullopt, data[1], std::nullopt, std::nullopt};
  if (data[2] == 1) {
    c.to = key_at(data, 3);
    if (!c.to) return std::nullopt;
  }
  return c;
}

std::optional<AuthorityChange> of_loader(std::span<const Pubkey> accounts, Bytes data) {
  // SetAuthority (4): the new authority, when any, is account 2;
  // SetAuthorityChecked (7): the new authority signs as account 2.
  const auto tag = u32_at(data, 0);
  const auto target = account_at(accounts, 0);
  if (!tag || !target || (*tag != 4 && *tag != 7)) return std::nullopt;
  AuthorityChange c{Role::Upgrade, *target, account_at(accounts, 2), 0, std::nullopt, std::nullopt};
  if (*tag == 7 && !c.to) return std::nullopt;
  return c;
}

// ---- account states

struct StakeMeta {
  Pubkey staker, withdrawer, custodian;
  std::int64_t unix_timestamp = 0;
  std::uint64_t epoch = 0;
};
// An initialized or delegated stake account: its state tag, the rent
// reserve, the authorities and the lockup.
std::optional<StakeMeta> stake_meta(const AccountState& s) {
  if (s.owner != stake_program()) return std::nullopt;
  const auto tag = u32_at(s.data, 0);
  if (!tag || (*tag != 1 && *tag != 2) || s.data.size() < 124) return std::nullopt;
  return StakeMeta{*key_at(s.data, 12), *key_at(s.data, 44), *key_at(s.data, 92),
                   static_cast<std::int64_t>(*u64_at(s.data, 76)), *u64_at(s.data, 84)};
}

// An initialized nonce account's authority (the legacy and the current
// versions share the layout).
std::optional<Pubkey> nonce_authority(const AccountState& s) {
  if (s.owner != system_program() || s.data.size() != 80) return std::nullopt;
  const auto version = u32_at(s.data, 0), state = u32_at(s.data, 4);
  if (!version || *version > 1 || !state || *state != 1) return std::nullopt;
  return key_at(s.data, 8);
}

// A COption<Pubkey> of the token programs (a four-byte tag) at `at`.
std::optional<std::optional<Pubkey>> coption_at(Bytes d, std::size_t at) {
  const auto tag = u32_at(d, at);
  if (!tag || *tag > 1) return std::nullopt;
  if (*tag == 0) return std::optional<Pubkey>{};
  return key_at(d, at + 4);
}

struct MintAuthorities {
  std::optional<Pubkey> mint, freeze;
};
// An initialized mint of either token program (Token-2022 mints with
// extensions carry the account type 1 after the account's length).
std::optional<MintAuthorities> mint_authorities(const AccountState& s) {
  if (s.owner != token_program() && s.owner != token_2022_program()) return std::nullopt;
  const auto& d = s.data;
  if (d.size() < 82 || (d.size() > 82 && (d.size() <= 165 || d[165] != 1)) || d[45] != 1) return std::nullopt;
  const auto mint = coption_at(d, 0), freeze = coption_at(d, 46);
  if (!mint || !freeze) return std::nullopt;
  return MintAuthorities{*mint, *freeze};
}

// The authority of a program's data (state 3) or of a buffer (state 1).
struct LoaderAuthority {
  Role role;
  std::optional<Pubkey> holder;
};
std::optional<LoaderAuthority> loader_authority(const AccountState& s) {
  if (s.owner != upgradeable_loader()) return std::nullopt;
  const auto tag = u32_at(s.data, 0);
  if (!tag || (*tag != 1 && *tag != 3)) return std::nullopt;
  std::size_t at = *tag == 1 ? 4 : 12;
  std::optional<Pubkey> holder;
  if (!option_at(s.data, at, holder, 32, key_at)) return std::nullopt;
  return LoaderAuthority{*tag == 1 ? Role::Buffer : Role::Upgrade, holder};
}

// Names of the token programs' authority types.
constexpr std::array<std::string_view, 17> kTokenAuthorityNames = {
    "mint authority",
    "freeze authority",
    "ownership",
    "close authority",
    "transfer-fee configuration authority",
    "withheld-fee withdraw authority",
    "close authority",
    "interest-rate authority",
    "permanent delegate",
    "confidential-transfer authority",
    "transfer-hook authority",
    "confidential-transfer-fee authority",
    "metadata-pointer authority",
    "group-pointer authority",
    "group-member-pointer authority",
    "scaled-amount authority",
    "pause authority",
};

}  // namespace

std::optional<AuthorityChange> authority_change_of(const Pubkey& program, std::span<const Pubkey> accounts,
                                                   std::span<const std::uint8_t> data) {
  if (program == stake_program()) return of_stake(accounts, data);
  if (program == system_program()) return of_system(accounts, data);
  if (program == token_program() || program == token_2022_program()) return of_token(accounts, data);
  if (program == upgradeable_loader()) return of_loader(accounts, data);
  return std::nullopt;
}

std::vector<AuthorityChange> authorities_lost(const Pubkey& account, const Pubkey& holder, const AccountState& before,
                                              const AccountState& after) {
  std::vector<AuthorityChange> out;
  auto lost = [&](Role role, const std::optional<Pubkey>& was, const std::optional<Pubkey>& now) {
    if (was == holder && now != holder) out.push_back({role, account, now, 0, std::nullopt, std::nullopt});
  };
  if (const auto b = stake_meta(before)) {
    const auto a = stake_meta(after);
    if (!a) return out;
    lost(Role::Staker, b->staker, a->staker);
    lost(Role::Withdrawer, b->withdrawer, a->withdrawer);
    if ((b->staker == holder || b->withdrawer == holder) &&
        (b->custodian != a->custodian || b->unix_timestamp != a->unix_timestamp || b->epoch != a->epoch))
      out.push_back({Role::Lockup, account, a->custodian, 0, a->unix_timestamp, a->epoch});
  } else if (const auto b = nonce_authority(before)) {
    if (const auto a = nonce_authority(after)) lost(Role::Nonce, b, a);
  } else if (const auto b = mint_authorities(before)) {
    const auto a = mint_authorities(after);
    if (!a) return out;
    auto token = [&](std::uint8_t type, const std::optional<Pubkey>& was, const std::optional<Pubkey>& now) {
      if (was == holder && now != holder) out.push_back({Role::Token, account, now, type, std::nullopt, std::nullopt});
    };
    token(0, b->mint, a->mint);
    token(1, b->freeze, a->freeze);
  } else if (const auto b = loader_authority(before)) {
    const auto a = loader_authority(after);
    if (a && a->role == b->role) lost(b->role, b->holder, a->holder);
  }
  return out;
}

bool is_loader_buffer(const AccountState& state) {
  const auto a = loader_authority(state);
  return a && a->role == Role::Buffer;
}

std::string describe(const AuthorityChange& c) {
  const std::string account = c.account.to_base58();
  std::string role, of;
  switch (c.role) {
    case Role::Staker: role = "stake authority", of = "stake account " + account; break;
    case Role::Withdrawer: role = "withdraw authority", of = "stake account " + account; break;
    case Role::Nonce: role = "authority", of = "nonce account " + account; break;
    case Role::Upgrade: role = "upgrade authority", of = "program data account " + account; break;
    case Role::Buffer: role = "authority", of = "buffer account " + account; break;
    case Role::Token:
      role = c.token_type < kTokenAuthorityNames.size() ? std::string(kTokenAuthorityNames[c.token_type])
                                                         : "authority of type " + std::to_string(c.token_type);
      of = (c.token_type == 2 || c.token_type == 3 ? "token account " : "mint ") + account;
      break;
    case Role::Program:
      return "assigns account " + account + " to program " + (c.to ? c.to->to_base58() : std::string("none"));
    case Role::Lockup: {
      std::string out = "sets the lockup of stake account " + account;
      std::string parts;
      if (c.unix_timestamp)
        parts += *c.unix_timestamp > 0
                     ? "locked until " + zazu_base::format_rfc3339_z(zazu_base::from_unix(*c.unix_timestamp))
                     : std::string("not locked in time");
      if (c.epoch)
        parts += (parts.empty() ? "" : ", ") +
                 (*c.epoch > 0 ? "locked until epoch " + std::to_string(*c.epoch) : std::string("not locked by epoch"));
      if (c.to) parts += (parts.empty() ? "" : ", ") + std::string("custodian ") + c.to->to_base58();
      return parts.empty() ? out : out + " (" + parts + ")";
    }
  }
  if (!c.to) return "gives up the " + role + " of " + of + " for good";
  return "hands the " + role + " of " + of + " to " + c.to->to_base58();
}

}  // namespace zazu_solana
