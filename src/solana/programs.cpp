/*
 * Builds instructions for lamport transfers, checked token transfers, closing token accounts and
 * creating associated token accounts, and derives associated token and metadata addresses. Program
 * ids are parsed from text constants on first use and kept for the life of the process. A constant
 * that does not parse or a derivation that fails aborts the process, so callers get plain values
 * and no error to handle.
 */
#include "solana/programs.hpp"

#include <cstdlib>

namespace zazu_solana {
namespace {
Pubkey must(std::string_view text) {
  auto k = Pubkey::parse(text);
  if (!k) std::abort();
  return *k;
}
// Little-endian on any host, lowest byte first: 258 is appended as 2, 1, 0, 0, 0, 0, 0, 0.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Pubkey pda_or_abort(const Seeds& seeds, const Pubkey& program) {
  // With at most three 32-byte seeds a bump is always found.
  auto r = find_program_address(seeds, program);
  if (!r) std::abort();
  return r->first;
}
}  // namespace

// A function-local static is initialized once even when threads race for it, so the returned
// reference needs no lock; the accessors below work alike.
const Pubkey& system_program() {
  static const Pubkey k = must(kSystemProgramId);
  return k;
}
const Pubkey& token_program() {
  static const Pubkey k = must(kTokenProgramId);
  return k;
}
const Pubkey& token_2022_program() {
  static const Pubkey k = must(kToken2022ProgramId);
  return k;
}
const Pubkey& associated_token_program() {
  static const Pubkey k = must(kAssociatedTokenProgramId);
  return k;
}
const Pubkey& token_metadata_program() {
  static const Pubkey k = must(kTokenMetadataProgramId);
  return k;
}
const Pubkey& stake_program() {
  static const Pubkey k = must(kStakeProgramId);
  return k;
}
const Pubkey& upgradeable_loader() {
  static const Pubkey k = must(kUpgradeableLoaderId);
  return k;
}

const Pubkey& address_lookup_table_program() {
  static const Pubkey k = must(kAddressLookupTableProgramId);
  return k;
}

Instruction system_transfer(const Pubkey& from, const Pubkey& to, std::uint64_t lamports) {
  Instruction ix;
  ix.program_id = system_program();
  ix.accounts = {{from, true, true}, {to, false, true}};
  // The instruction number is a 32-bit word here, so the amount starts at byte 4; the token
  // instructions below use a single byte.
  ix.data = {2, 0, 0, 0};
  put_u64(ix.data, lamports);
  return ix;
}

Instruction token_transfer_checked(const Pubkey& program, const Pubkey& source, const Pubkey& mint, const Pubkey& destination,
                                   const Pubkey& owner, std::uint64_t amount, std::uint8_t decimals) {
  Instruction ix;
  ix.program_id = program;
  // The program finds accounts by position, so this order is fixed. The owner signs but is not
  // written to.
  ix.accounts = {{source, false, true}, {mint, false, false}, {destination, false, true}, {owner, true, false}};
  ix.data = {12};
  put_u64(ix.data, amount);
  ix.data.push_back(decimals);
  return ix;
}

Instruction token_close_account(const Pubkey& program, const Pubkey& account, const Pubkey& destination, const Pubkey& owner) {
  Instruction ix;
  ix.program_id = program;
  ix.accounts = {{account, false, true}, {destination, false, true}, {owner, true, false}};
  ix.data = {9};
  return ix;
}

Pubkey associated_token_address(const Pubkey& wallet, const Pubkey& program, const Pubkey& mint) {
  // The token program is itself a seed, so one wallet and mint have different addresses under the
  // two token programs.
  return pda_or_abort({wallet.bytes, program.bytes, mint.bytes}, associated_token_program());
}

Instruction create_associated_token_account_idempotent(const Pubkey& funder, const Pubkey& wallet, const Pubkey& mint,
                                                       const Pubkey& program) {
  Instruction ix;
  ix.program_id = associated_token_program();
  ix.accounts = {{funder, true, true},
                 {associated_token_address(wallet, program, mint), false, true},
                 {wallet, false, false},
                 {mint, false, false},
                 {system_program(), false, false},
                 {program, false, false}};
  ix.data = {1};
  return ix;
}

Pubkey token_metadata_address(const Pubkey& mint) {
  // Eight letters without a terminating zero; a string literal would add a ninth byte and give
  // another address.
  static constexpr std::uint8_t kMetadata[] = {'m', 'e', 't', 'a', 'd', 'a', 't', 'a'};
  return pda_or_abort({kMetadata, token_metadata_program().bytes, mint.bytes}, token_metadata_program());
}

}  // namespace zazu_solana
