#pragma once
// Who governs an account, and the instructions that change it: the
// authorities of stake and nonce accounts, of mints and token accounts and
// of upgradeable programs, read from the instructions that hand them over
// and from the accounts' states; the settings of a Token-2022 mint its
// authorities change; and who governs a stake or nonce account made anew. A
// transaction built elsewhere that the wallet signs is read with these
// before anyone is asked to approve it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "solana/keys.hpp"

namespace zazu_solana {

// A change to who governs an account or profits from it: an authority of
// some role handed to another key (or to none: given up for good), a stake
// account's lockup set, the account assigned to another program, a setting
// of a Token-2022 mint changed under its authority, or a stake or nonce
// account made with another key as its authority.
struct AuthorityChange {
  enum class Role : std::uint8_t {
    Staker,      // stake account: who may delegate and deactivate it
    Withdrawer,  // stake account: who may withdraw it and change its authorities
    Lockup,      // stake account: until when it stays locked, and its custodian (`to`)
    Nonce,       // nonce account's authority
    Token,       // a mint's or token account's authority of `token_type`
    Upgrade,     // upgradeable program's data: who may upgrade the program
    Buffer,      // upgradeable loader buffer's authority
    Program,     // the program the account is assigned to (`to`)
    Setting,     // a Token-2022 mint's `setting`, changed by an authority of it that stays
    LookupTable,            // an address lookup table's authority (none: frozen, for good)
    LookupTableDeactivated, // an address lookup table deactivated: unusable once it cools down, then only closed
    LookupTableClosed,      // an address lookup table closed, its rent sent to `to`
  };
  // The settings of a Token-2022 mint (Role::Setting), with what they become.
  enum class Setting : std::uint8_t {
    TransferHookProgram,  // `to`: the program every transfer of its tokens calls (none: no program)
    TransferFee,          // `value` basis points and `limit` raw units at most a transfer, from `epoch`;
                          // `was` the basis points before
    MetadataPointer,      // `to`: the account its metadata is read from
    GroupPointer,         // `to`: the account of its group
    GroupMemberPointer,   // `to`: the account of its group membership
    DefaultAccountState,  // `value`: the state new token accounts start in (1 usable, 2 frozen)
    InterestRate,         // `value`: basis points a year
    Paused,               // `value`: 1 paused, 0 not
    UiMultiplier,         // changed; `value` stands for what it becomes
    TokenMetadata,        // changed (its name, symbol, URI or fields); `value` stands for what it becomes
    ConfidentialTransfer, // changed; `value` stands for what it becomes
  };
  Role role = Role::Staker;
  Pubkey account;
  std::optional<Pubkey> to;  // the new holder; none: no one
  // Role::Token: the authority type of SetAuthority (0 mint tokens, 1 freeze
  // account, 2 account owner, 3 close account, then Token-2022's own), or
  // kMetadataUpdateAuthority.
  std::uint8_t token_type = 0;
  // The token metadata's update authority, which SetAuthority does not set
  // (the metadata's own instruction does).
  static constexpr std::uint8_t kMetadataUpdateAuthority = 255;
  // Role::Lockup: what it sets (none: left as it is).
  std::optional<std::int64_t> unix_timestamp;
  std::optional<std::uint64_t> epoch;
  // Role::Setting: which setting, and its new value beside `to` and `epoch`
  // (a setting shown without its value keeps a digest of it here, so that
  // another change is never taken for the one read).
  Setting setting = Setting::TransferHookProgram;
  std::int64_t value = 0;
  std::int64_t was = 0;
  std::uint64_t limit = 0;
  // The account is made by the transaction, with `to` as this role's
  // holder (a Staker, Withdrawer, Lockup or Nonce change).
  bool created = false;
  bool operator==(const AuthorityChange&) const = default;
};

// What one instruction changes of who governs an account, when it is one of
// those that do: the stake program's Authorize, AuthorizeWithSeed,
// AuthorizeChecked, AuthorizeCheckedWithSeed, SetLockup and SetLockupChecked;
// the System program's AuthorizeNonceAccount, Assign and AssignWithSeed;
// SetAuthority of both token programs; the upgradeable loader's SetAuthority
// and SetAuthorityChecked (as Role::Upgrade: its data does not tell a
// program's data from a buffer); the address lookup table program's
// CreateLookupTable (a table made with its authority, `created`),
// FreezeLookupTable, DeactivateLookupTable and CloseLookupTable (it has no
// instruction that hands its authority to another key). `accounts` are the instruction's accounts
// in order. None for any other instruction, and for one whose data or
// accounts are too short to run.
std::optional<AuthorityChange> authority_change_of(const Pubkey& program, std::span<const Pubkey> accounts,
                                                   std::span<const std::uint8_t> data);

// An account's state: the program that owns it and its data.
struct AccountState {
  Pubkey owner;
  std::span<const std::uint8_t> data;
};

// What `holder` governed in an account before that it does not after: the
// stake and withdraw authorities and the lockup (of a stake account whose
// stake or withdraw authority it holds) of a stake account, the authority of
// a nonce account, a mint's mint and freeze authorities and the authorities
// of its Token-2022 extensions, the authority of an upgradeable program's
// data or of a buffer, an address lookup table's authority (frozen, or
// another's) and its deactivation; and each setting of a Token-2022 mint changed under
// an authority of it that `holder` holds (the transfer-hook program, the
// transfer fee, the metadata, group and member pointers, the state new token
// accounts start in, the interest rate, the pause, the UI multiplier, the
// token metadata, the confidential-transfer settings). An account that is
// no longer of the same kind after (closed, emptied) yields nothing here.
std::vector<AuthorityChange> authorities_lost(const Pubkey& account, const Pubkey& holder, const AccountState& before,
                                              const AccountState& after);

// Who governs a stake or nonce account or an address lookup table that is
// one after and was none before (the transaction made it), when that is not
// `holder`: its stake and withdraw authorities, its lockup when it has one,
// a nonce account's or a lookup table's authority; each `created`.
std::vector<AuthorityChange> authorities_made(const Pubkey& account, const Pubkey& holder, const AccountState& before,
                                              const AccountState& after);

// Whether `holder` may take lamports out of the account: a stake account
// whose stake or withdraw authority it is, a nonce account whose authority
// it is.
enum class Governed : std::uint8_t { None, Stake, Nonce };
Governed governed_by(const Pubkey& holder, const AccountState& state);

// Whether the state is an upgradeable loader buffer.
bool is_loader_buffer(const AccountState& state);

// The size of the account the Associated Token Account program opens for a
// mint (`mint`: the mint account as read): 165 bytes under the base token
// program; under Token-2022, the account with the extension every such
// account gets (its owner fixed) and those its mint's extensions require of
// every account of it (a transfer fee's withheld amount, a transfer hook's
// flag, a confidential fee's withheld amount, the non-transferable and
// pausable marks). None when the state is no initialized mint of either
// program, or its extensions cannot be read or include one not known here.
std::optional<std::size_t> associated_token_account_size(const AccountState& mint);

// The change as the human reads it, such as "hands the withdraw authority of
// stake account X to Y" or "gives up the mint authority of mint X for good".
std::string describe(const AuthorityChange& change);

}  // namespace zazu_solana
