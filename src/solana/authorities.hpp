#pragma once
// Who governs an account, and the instructions that change it: the
// authorities of stake and nonce accounts, of mints and token accounts and
// of upgradeable programs, read from the instructions that hand them over
// and from the accounts' states. A transaction built elsewhere that the
// wallet signs is read with these before anyone is asked to approve it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "solana/keys.hpp"

namespace zazu_solana {

// A change to who governs an account: an authority of some role handed to
// another key (or to none: given up for good), a stake account's lockup set,
// or the account assigned to another program.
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
  };
  Role role = Role::Staker;
  Pubkey account;
  std::optional<Pubkey> to;  // the new holder; none: no one
  // Role::Token: the authority type of SetAuthority (0 mint tokens, 1 freeze
  // account, 2 account owner, 3 close account, then Token-2022's own).
  std::uint8_t token_type = 0;
  // Role::Lockup: what it sets (none: left as it is).
  std::optional<std::int64_t> unix_timestamp;
  std::optional<std::uint64_t> epoch;
  bool operator==(const AuthorityChange&) const = default;
};

// What one instruction changes of who governs an account, when it is one of
// those that do: the stake program's Authorize, AuthorizeWithSeed,
// AuthorizeChecked, AuthorizeCheckedWithSeed, SetLockup and SetLockupChecked;
// the System program's AuthorizeNonceAccount, Assign and AssignWithSeed;
// SetAuthority of both token programs; the upgradeable loader's SetAuthority
// and SetAuthorityChecked (as Role::Upgrade: its data does not tell a
// program's data from a buffer). `accounts` are the instruction's accounts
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
// a nonce account, a mint's mint and freeze authorities, the authority of an
// upgradeable program's data or of a buffer. An account that is no longer of
// the same kind after (closed, emptied) yields nothing here.
std::vector<AuthorityChange> authorities_lost(const Pubkey& account, const Pubkey& holder, const AccountState& before,
                                              const AccountState& after);

// Whether the state is an upgradeable loader buffer.
bool is_loader_buffer(const AccountState& state);

// The change as the human reads it, such as "hands the withdraw authority of
// stake account X to Y" or "gives up the mint authority of mint X for good".
std::string describe(const AuthorityChange& change);

}  // namespace zazu_solana
