#pragma once
// Public program ids and the instructions the wallet builds.
#include <cstdint>
#include <expected>
#include <string_view>

#include "solana/keys.hpp"
#include "solana/message.hpp"

namespace zazu_solana {

inline constexpr std::string_view kSystemProgramId = "11111111111111111111111111111111";
inline constexpr std::string_view kTokenProgramId = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
inline constexpr std::string_view kToken2022ProgramId = "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb";
inline constexpr std::string_view kAssociatedTokenProgramId = "ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL";
inline constexpr std::string_view kTokenMetadataProgramId = "metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s";
inline constexpr std::string_view kStakeProgramId = "Stake11111111111111111111111111111111111111";
inline constexpr std::string_view kUpgradeableLoaderId = "BPFLoaderUpgradeab1e11111111111111111111111";
inline constexpr std::string_view kAddressLookupTableProgramId = "AddressLookupTab1e1111111111111111111111111";

// The ids above as keys (parsed once).
const Pubkey& system_program();
const Pubkey& token_program();
const Pubkey& token_2022_program();
const Pubkey& associated_token_program();
const Pubkey& token_metadata_program();
const Pubkey& stake_program();
const Pubkey& upgradeable_loader();
const Pubkey& address_lookup_table_program();

// System program: transfer of lamports (instruction 2).
Instruction system_transfer(const Pubkey& from, const Pubkey& to, std::uint64_t lamports);

// SPL Token / Token-2022 (same layouts, addressed to `token_program`).
// TransferChecked (12): source, mint, destination, owner (signer).
Instruction token_transfer_checked(const Pubkey& token_program, const Pubkey& source, const Pubkey& mint,
                                   const Pubkey& destination, const Pubkey& owner, std::uint64_t amount, std::uint8_t decimals);
// CloseAccount (9): account, destination, owner (signer).
Instruction token_close_account(const Pubkey& token_program, const Pubkey& account, const Pubkey& destination,
                                const Pubkey& owner);

// Associated token address of (wallet, token program, mint).
Pubkey associated_token_address(const Pubkey& wallet, const Pubkey& token_program, const Pubkey& mint);
// Associated Token Account program: CreateIdempotent (1), which succeeds
// when the account exists already (another transaction made it meanwhile).
Instruction create_associated_token_account_idempotent(const Pubkey& funder, const Pubkey& wallet, const Pubkey& mint,
                                                       const Pubkey& token_program);

// Token-metadata account of a mint: PDA of ("metadata", metadata program, mint).
Pubkey token_metadata_address(const Pubkey& mint);

}  // namespace zazu_solana
