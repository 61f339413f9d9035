#include "solana/authorities.hpp"

#include <array>
#include <cstring>
#include <map>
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

std::optional<AuthorityChange> of_lookup_table(std::span<const Pubkey> accounts, Bytes data) {
  // The table is account 0 and its authority account 1 in each of them.
  const auto tag = u32_at(data, 0);
  const auto table = account_at(accounts, 0);
  if (!tag || !table) return std::nullopt;
  AuthorityChange c;
  c.account = *table;
  switch (*tag) {
    case 0:  // CreateLookupTable(recent slot, bump): made with account 1 as its authority
      c.role = Role::LookupTable;
      c.to = account_at(accounts, 1);
      c.created = true;
      if (!c.to) return std::nullopt;
      return c;
    case 1:  // FreezeLookupTable: no authority from now on
      if (accounts.size() < 2) return std::nullopt;
      c.role = Role::LookupTable;
      return c;
    case 3:  // DeactivateLookupTable
      if (accounts.size() < 2) return std::nullopt;
      c.role = Role::LookupTableDeactivated;
      return c;
    case 4:  // CloseLookupTable: its lamports to account 2
      c.role = Role::LookupTableClosed;
      c.to = account_at(accounts, 2);
      if (!c.to) return std::nullopt;
      return c;
    default: return std::nullopt;  // ExtendLookupTable (2) changes no authority
  }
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

// An address lookup table (its state 1): its authority (none once frozen)
// and whether it is deactivated (its deactivation slot set).
struct LookupTableMeta {
  std::optional<Pubkey> authority;
  bool deactivated = false;
};
std::optional<LookupTableMeta> lookup_table_meta(const AccountState& s) {
  // The state (u32), the deactivation slot (u64, all ones while active),
  // the last extended slot (u64) and its start index (u8), the authority
  // (an option), padding: 56 bytes, then the addresses.
  if (s.owner != address_lookup_table_program() || s.data.size() < 56) return std::nullopt;
  const auto state = u32_at(s.data, 0);
  if (!state || *state != 1) return std::nullopt;
  LookupTableMeta m;
  m.deactivated = *u64_at(s.data, 4) != ~std::uint64_t{0};
  std::size_t at = 21;
  if (!option_at(s.data, at, m.authority, 32, key_at)) return std::nullopt;
  return m;
}

// ---- Token-2022 mints' extensions

std::optional<std::uint16_t> u16_at(Bytes d, std::size_t at) {
  if (d.size() < at + 2) return std::nullopt;
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

// An optional key of Token-2022's extensions (all zeros: none) at `at`;
// none when the data is too short.
std::optional<std::optional<Pubkey>> nonzero_key_at(Bytes d, std::size_t at) {
  const auto k = key_at(d, at);
  if (!k) return std::nullopt;
  if (*k == Pubkey{}) return std::optional<Pubkey>{};
  return std::optional<Pubkey>{*k};
}

// The extensions of an initialized Token-2022 mint, by type; none for any
// other account, or one whose extensions cannot be read.
using Extensions = std::map<std::uint16_t, Bytes>;
std::optional<Extensions> mint_extensions(const AccountState& s) {
  if (s.owner != token_2022_program()) return std::nullopt;
  Extensions out;
  const auto& d = s.data;
  // The base mint (82 bytes) is padded to 165; then the account type (1:
  // a mint) and the extensions, each a type, a length and its value.
  constexpr std::size_t kFirst = 166;
  for (std::size_t at = kFirst; at + 4 <= d.size();) {
    const auto type = *u16_at(d, at), length = *u16_at(d, at + 2);
    if (type == 0) break;  // the rest is unused
    if (at + 4 + length > d.size()) return std::nullopt;
    out.emplace(type, d.subspan(at + 4, length));
    at += 4 + length;
  }
  return out;
}

// Extension types of Token-2022 mints, as its program numbers them.
namespace ext {
constexpr std::uint16_t kTransferFee = 1, kMintClose = 3, kConfidentialTransfer = 4, kDefaultState = 6,
                        kInterestBearing = 10, kPermanentDelegate = 12, kTransferHook = 14,
                        kConfidentialTransferFee = 16, kMetadataPointer = 18, kTokenMetadata = 19, kGroupPointer = 20,
                        kGroupMemberPointer = 22, kScaledUiAmount = 25, kPausable = 26, kPermissionedBurn = 28;
}  // namespace ext

// Where each extension keeps an authority, and that authority's type in
// SetAuthority (the token metadata's update authority has none there).
struct ExtensionAuthority {
  std::uint16_t extension;
  std::size_t at;
  std::uint8_t token_type;
};
constexpr std::array<ExtensionAuthority, 15> kExtensionAuthorities{{
    {ext::kTransferFee, 0, 4},
    {ext::kTransferFee, 32, 5},
    {ext::kMintClose, 0, 6},
    {ext::kInterestBearing, 0, 7},
    {ext::kPermanentDelegate, 0, 8},
    {ext::kConfidentialTransfer, 0, 9},
    {ext::kTransferHook, 0, 10},
    {ext::kConfidentialTransferFee, 0, 11},
    {ext::kMetadataPointer, 0, 12},
    {ext::kGroupPointer, 0, 13},
    {ext::kGroupMemberPointer, 0, 14},
    {ext::kScaledUiAmount, 0, 15},
    {ext::kPausable, 0, 16},
    {ext::kPermissionedBurn, 0, 17},
    {ext::kTokenMetadata, 0, AuthorityChange::kMetadataUpdateAuthority},
}};

// A 64-bit digest of bytes (FNV-1a), which stands for a setting shown
// without its value.
std::int64_t digest_of(Bytes d) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (auto b : d) h = (h ^ b) * 0x100000001b3ull;
  return static_cast<std::int64_t>(h);
}

// The settings of a Token-2022 mint that change under an authority of it
// that `holder` holds before and after (an authority handed over is named
// as such).
void settings_changed(const Pubkey& account, const Pubkey& holder, const MintAuthorities& was_mint,
                      const Extensions& before, const Extensions& after, std::vector<AuthorityChange>& out) {
  using Setting = AuthorityChange::Setting;
  // An extension's value when it is at least `size` bytes long.
  auto value = [](const Extensions& e, std::uint16_t type, std::size_t size = 0) -> std::optional<Bytes> {
    const auto it = e.find(type);
    if (it == e.end() || it->second.size() < size) return std::nullopt;
    return it->second;
  };
  // Whether the holder governs the extension through the key at `at` of
  // its value before.
  auto governs = [&](std::uint16_t type, std::size_t at) {
    const auto v = value(before, type, at + 32);
    if (!v) return false;
    const auto k = nonzero_key_at(*v, at);
    return k && *k == holder;
  };
  // Whether bytes [from, to) differ (past the shorter one's end, whether
  // they are as long).
  auto differs = [](Bytes a, Bytes b, std::size_t from, std::size_t to) {
    if (a.size() < to || b.size() < to) {
      if (a.size() != b.size()) return true;
      to = a.size();
    }
    return from < to && !std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
  };
  auto push = [&](Setting setting, std::optional<Pubkey> to, std::int64_t v) {
    AuthorityChange c{Role::Setting, account, to, 0, std::nullopt, std::nullopt};
    c.setting = setting;
    c.value = v;
    out.push_back(std::move(c));
  };
  // A setting that is an address, after the extension's authority.
  auto pointer = [&](std::uint16_t type, Setting setting) {
    const auto b = value(before, type, 64), a = value(after, type, 64);
    if (!b || !a || !governs(type, 0) || !differs(*b, *a, 32, 64)) return;
    const auto to = nonzero_key_at(*a, 32);
    push(setting, to ? *to : std::nullopt, 0);
  };
  pointer(ext::kTransferHook, Setting::TransferHookProgram);
  pointer(ext::kMetadataPointer, Setting::MetadataPointer);
  pointer(ext::kGroupPointer, Setting::GroupPointer);
  pointer(ext::kGroupMemberPointer, Setting::GroupMemberPointer);
  // The transfer fee: the newer of its two fees is the one last set.
  if (const auto b = value(before, ext::kTransferFee, 108), a = value(after, ext::kTransferFee, 108);
      b && a && governs(ext::kTransferFee, 0) && differs(*b, *a, 90, 108)) {
    AuthorityChange c{Role::Setting, account, std::nullopt, 0, std::nullopt, u64_at(*a, 90)};
    c.setting = Setting::TransferFee;
    c.value = *u16_at(*a, 106);
    c.was = *u16_at(*b, 106);
    c.limit = *u64_at(*a, 98);
    out.push_back(std::move(c));
  }
  // The state new token accounts start in, under the freeze authority.
  if (const auto b = value(before, ext::kDefaultState, 1), a = value(after, ext::kDefaultState, 1);
      b && a && was_mint.freeze == holder && differs(*b, *a, 0, 1))
    push(Setting::DefaultAccountState, std::nullopt, (*a)[0]);
  if (const auto b = value(before, ext::kInterestBearing, 52), a = value(after, ext::kInterestBearing, 52);
      b && a && governs(ext::kInterestBearing, 0) && differs(*b, *a, 50, 52))
    push(Setting::InterestRate, std::nullopt, static_cast<std::int16_t>(*u16_at(*a, 50)));
  if (const auto b = value(before, ext::kPausable, 33), a = value(after, ext::kPausable, 33);
      b && a && governs(ext::kPausable, 0) && differs(*b, *a, 32, 33))
    push(Setting::Paused, std::nullopt, (*a)[32]);
  // Settings shown without their values, from the first byte after the
  // authority up to `to` (all of it when 0).
  auto digest = [&](std::uint16_t type, Setting setting, std::size_t to) {
    const auto b = value(before, type, 32), a = value(after, type, 32);
    if (!b || !a || !governs(type, 0)) return;
    const std::size_t end = to ? to : std::max(a->size(), b->size());
    if (!differs(*b, *a, 32, end)) return;
    push(setting, std::nullopt, digest_of(a->subspan(32, std::min(end, a->size()) - 32)));
  };
  digest(ext::kScaledUiAmount, Setting::UiMultiplier, 0);
  digest(ext::kConfidentialTransfer, Setting::ConfidentialTransfer, 0);
  digest(ext::kConfidentialTransferFee, Setting::ConfidentialTransfer, 65);
  // The token metadata: changed by its update authority, or added by the
  // mint authority.
  const auto b = value(before, ext::kTokenMetadata, 32), a = value(after, ext::kTokenMetadata, 32);
  const bool meta_governed = b ? governs(ext::kTokenMetadata, 0) : was_mint.mint == holder;
  if (a && meta_governed && (!b || differs(*b, *a, 32, std::max(a->size(), b->size()))))
    push(Setting::TokenMetadata, std::nullopt, digest_of(a->subspan(32)));
}

// Names of the token programs' authority types.
constexpr std::array<std::string_view, 18> kTokenAuthorityNames = {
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
    "permissioned-burn authority",
};

}  // namespace

std::optional<AuthorityChange> authority_change_of(const Pubkey& program, std::span<const Pubkey> accounts,
                                                   std::span<const std::uint8_t> data) {
  if (program == stake_program()) return of_stake(accounts, data);
  if (program == system_program()) return of_system(accounts, data);
  if (program == token_program() || program == token_2022_program()) return of_token(accounts, data);
  if (program == upgradeable_loader()) return of_loader(accounts, data);
  if (program == address_lookup_table_program()) return of_lookup_table(accounts, data);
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
    const auto eb = mint_extensions(before), ea = mint_extensions(after);
    if (!eb || !ea) return out;
    for (const auto& e : kExtensionAuthorities) {
      const auto vb = eb->find(e.extension), va = ea->find(e.extension);
      if (vb == eb->end()) continue;
      const auto was = nonzero_key_at(vb->second, e.at);
      const auto now = va == ea->end() ? std::optional<std::optional<Pubkey>>{} : nonzero_key_at(va->second, e.at);
      if (was && now) token(e.token_type, *was, *now);
    }
    settings_changed(account, holder, *b, *eb, *ea, out);
  } else if (const auto b = loader_authority(before)) {
    const auto a = loader_authority(after);
    if (a && a->role == b->role) lost(b->role, b->holder, a->holder);
  } else if (const auto b = lookup_table_meta(before)) {
    const auto a = lookup_table_meta(after);
    if (!a) return out;
    lost(Role::LookupTable, b->authority, a->authority);
    if (b->authority == holder && !b->deactivated && a->deactivated)
      out.push_back({Role::LookupTableDeactivated, account, std::nullopt, 0, std::nullopt, std::nullopt});
  }
  return out;
}

std::vector<AuthorityChange> authorities_made(const Pubkey& account, const Pubkey& holder, const AccountState& before,
                                              const AccountState& after) {
  std::vector<AuthorityChange> out;
  auto made = [&](Role role, const Pubkey& to) {
    if (to == holder) return;
    AuthorityChange c{role, account, to, 0, std::nullopt, std::nullopt};
    c.created = true;
    out.push_back(std::move(c));
  };
  if (const auto a = stake_meta(after); a && !stake_meta(before)) {
    made(Role::Staker, a->staker);
    made(Role::Withdrawer, a->withdrawer);
    if (a->custodian != Pubkey{} || a->unix_timestamp != 0 || a->epoch != 0) {
      const std::optional<Pubkey> custodian = a->custodian == Pubkey{} ? std::nullopt : std::optional<Pubkey>(a->custodian);
      AuthorityChange c{Role::Lockup, account, custodian, 0,
                        a->unix_timestamp ? std::optional<std::int64_t>(a->unix_timestamp) : std::nullopt,
                        a->epoch ? std::optional<std::uint64_t>(a->epoch) : std::nullopt};
      c.created = true;
      out.push_back(std::move(c));
    }
  } else if (const auto n = nonce_authority(after); n && !nonce_authority(before)) {
    made(Role::Nonce, *n);
  } else if (const auto t = lookup_table_meta(after); t && !lookup_table_meta(before)) {
    if (t->authority) made(Role::LookupTable, *t->authority);
  }
  return out;
}

Governed governed_by(const Pubkey& holder, const AccountState& state) {
  if (const auto m = stake_meta(state)) return m->staker == holder || m->withdrawer == holder ? Governed::Stake : Governed::None;
  if (const auto n = nonce_authority(state)) return *n == holder ? Governed::Nonce : Governed::None;
  return Governed::None;
}

bool is_loader_buffer(const AccountState& state) {
  const auto a = loader_authority(state);
  return a && a->role == Role::Buffer;
}

std::optional<std::size_t> associated_token_account_size(const AccountState& mint) {
  // A base token account; a Token-2022 account with extensions has its
  // account type after it, then each extension as a type, a length and its
  // value (Token-2022's layout; a size that would be a multisig's is made
  // two bytes longer, as that program does).
  constexpr std::size_t kBaseAccount = 165, kAccountType = 1, kExtensionHead = 4, kMultisig = 355;
  // Token-2022 account extensions, by type, with the size of their value.
  constexpr std::uint16_t kTransferFeeAmount = 2, kImmutableOwner = 7, kNonTransferableAccount = 13,
                          kTransferHookAccount = 15, kConfidentialTransferFeeAmount = 17, kPausableAccount = 27;
  // Mint extensions not named in `ext`.
  constexpr std::uint16_t kNonTransferable = 9, kTokenGroup = 21, kTokenGroupMember = 23, kConfidentialMintBurn = 24;
  if (!mint_authorities(mint)) return std::nullopt;
  if (mint.owner == token_program()) return kBaseAccount;
  const auto extensions = mint_extensions(mint);
  if (!extensions) return std::nullopt;
  std::map<std::uint16_t, std::size_t> needed{{kImmutableOwner, 0}};
  for (const auto& [type, value] : *extensions) {
    switch (type) {
      case ext::kTransferFee: needed.emplace(kTransferFeeAmount, 8); break;
      case kNonTransferable: needed.emplace(kNonTransferableAccount, 0); break;
      case ext::kTransferHook: needed.emplace(kTransferHookAccount, 1); break;
      case ext::kConfidentialTransferFee: needed.emplace(kConfidentialTransferFeeAmount, 64); break;
      case ext::kPausable: needed.emplace(kPausableAccount, 0); break;
      // The other mint extensions this program knows require nothing of
      // its accounts; one it does not know may.
      case ext::kMintClose: case ext::kConfidentialTransfer: case ext::kDefaultState: case ext::kInterestBearing:
      case ext::kPermanentDelegate: case ext::kMetadataPointer: case ext::kTokenMetadata: case ext::kGroupPointer:
      case kTokenGroup: case ext::kGroupMemberPointer: case kTokenGroupMember: case kConfidentialMintBurn:
      case ext::kScaledUiAmount: case ext::kPermissionedBurn: break;
      default: return std::nullopt;
    }
  }
  std::size_t size = kBaseAccount + kAccountType;
  for (const auto& [type, length] : needed) size += kExtensionHead + length;
  return size == kMultisig ? size + 2 : size;
}

namespace {

// A Token-2022 mint's setting as the human reads it, such as "raises the
// transfer fee of mint X from 10 to 10000 bps".
std::string describe_setting(const AuthorityChange& c) {
  using Setting = AuthorityChange::Setting;
  const std::string mint = "mint " + c.account.to_base58();
  const std::string to = c.to ? c.to->to_base58() : std::string("no account");
  switch (c.setting) {
    case Setting::TransferHookProgram:
      if (!c.to) return "removes the transfer-hook program of " + mint;
      return "sets the transfer-hook program of " + mint + " to " + to + ", which every transfer of its tokens calls";
    case Setting::TransferFee: {
      const std::string verb = c.value > c.was ? "raises" : c.value < c.was ? "lowers" : "sets";
      std::string out = verb + " the transfer fee of " + mint + " from " + std::to_string(c.was) + " to " +
                        std::to_string(c.value) + " bps (at most " + std::to_string(c.limit) + " raw units a transfer)";
      if (c.epoch) out += " from epoch " + std::to_string(*c.epoch);
      return out;
    }
    case Setting::MetadataPointer: return "points the metadata of " + mint + " to " + to;
    case Setting::GroupPointer: return "points the group of " + mint + " to " + to;
    case Setting::GroupMemberPointer: return "points the group membership of " + mint + " to " + to;
    case Setting::DefaultAccountState:
      return "makes every new token account of " + mint + " start " +
             (c.value == 2 ? std::string("frozen") : c.value == 1 ? std::string("usable")
                                                                   : "in state " + std::to_string(c.value));
    case Setting::InterestRate: return "sets the interest rate of " + mint + " to " + std::to_string(c.value) + " bps";
    case Setting::Paused:
      return c.value ? "pauses " + mint + ": none of its tokens can move" : "ends the pause of " + mint;
    case Setting::UiMultiplier: return "changes the UI amount multiplier of " + mint;
    case Setting::TokenMetadata: return "changes the token metadata (name, symbol, URI or fields) of " + mint;
    case Setting::ConfidentialTransfer: return "changes the confidential-transfer settings of " + mint;
  }
  return "changes a setting of " + mint;
}

}  // namespace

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
      role = c.token_type == AuthorityChange::kMetadataUpdateAuthority ? std::string("metadata update authority")
             : c.token_type < kTokenAuthorityNames.size()               ? std::string(kTokenAuthorityNames[c.token_type])
                                                                        : "authority of type " + std::to_string(c.token_type);
      of = (c.token_type == 2 || c.token_type == 3 ? "token account " : "mint ") + account;
      break;
    case Role::Program:
      return "assigns account " + account + " to program " + (c.to ? c.to->to_base58() : std::string("none"));
    case Role::Setting: return describe_setting(c);
    case Role::LookupTable:
      role = "authority", of = "address lookup table " + account;
      // Frozen: nobody can change it again, nor close it to take back its rent.
      if (!c.to && !c.created) return "gives up the authority of " + of + " for good: its rent can never be reclaimed";
      break;
    case Role::LookupTableDeactivated:
      return "deactivates address lookup table " + account + ": once that completes it can no longer be used, only closed";
    case Role::LookupTableClosed:
      return "closes address lookup table " + account + " and sends its rent to " +
             (c.to ? c.to->to_base58() : std::string("no one"));
    case Role::Lockup: {
      std::string out = c.created ? "makes stake account " + account + " with a lockup"
                                  : "sets the lockup of stake account " + account;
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
  if (c.created) return "makes " + of + " with " + (c.to ? c.to->to_base58() : std::string("no one")) + " as its " + role;
  if (!c.to) return "gives up the " + role + " of " + of + " for good";
  return "hands the " + role + " of " + of + " to " + c.to->to_base58();
}

}  // namespace zazu_solana
