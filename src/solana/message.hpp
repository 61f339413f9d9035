#pragma once
// Instructions, legacy and version-0 messages, transactions and their wire
// forms.
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "solana/keys.hpp"

namespace zazu_solana {

// compact-u16: 7 bits per byte, low bits first, at most 3 bytes.
void append_compact_u16(std::vector<std::uint8_t>& out, std::uint16_t value);

struct AccountMeta {
  Pubkey pubkey;
  bool is_signer = false;
  bool is_writable = false;
};

struct Instruction {
  Pubkey program_id;
  std::vector<AccountMeta> accounts;
  std::vector<std::uint8_t> data;
};

struct MessageHeader {
  std::uint8_t num_required_signatures = 0;
  std::uint8_t num_readonly_signed_accounts = 0;
  std::uint8_t num_readonly_unsigned_accounts = 0;
  bool operator==(const MessageHeader&) const = default;
};

struct CompiledInstruction {
  std::uint8_t program_id_index = 0;
  std::vector<std::uint8_t> accounts;
  std::vector<std::uint8_t> data;
  bool operator==(const CompiledInstruction&) const = default;
};

struct LegacyMessage {
  MessageHeader header;
  std::vector<Pubkey> account_keys;
  Hash recent_blockhash;
  std::vector<CompiledInstruction> instructions;
  bool operator==(const LegacyMessage&) const = default;
};

struct AddressTableLookup {
  Pubkey account_key;
  std::vector<std::uint8_t> writable_indexes;
  std::vector<std::uint8_t> readonly_indexes;
  bool operator==(const AddressTableLookup&) const = default;
};

struct V0Message {
  MessageHeader header;
  std::vector<Pubkey> account_keys;  // the static keys
  Hash recent_blockhash;
  std::vector<CompiledInstruction> instructions;
  std::vector<AddressTableLookup> address_table_lookups;
  bool operator==(const V0Message&) const = default;
};

using VersionedMessage = std::variant<LegacyMessage, V0Message>;

// Orders the accounts as the runtime's message compiler does: the fee payer,
// then writable signers, read-only signers, writable and read-only
// non-signers, each group in byte order of the keys; the header counts the
// groups. Fails beyond 256 accounts.
std::expected<LegacyMessage, Error> compile_legacy_message(std::span<const Instruction> instructions, const Pubkey& payer,
                                                           const Hash& recent_blockhash);

std::vector<std::uint8_t> serialize(const LegacyMessage& m);
std::vector<std::uint8_t> serialize(const V0Message& m);  // with the 0x80 version prefix
std::vector<std::uint8_t> serialize(const VersionedMessage& m);

// Reads a message whose first byte tells legacy (high bit clear) from
// versioned (0x80 | version; only version 0 is known). The whole input must
// be consumed.
std::expected<VersionedMessage, Error> parse_versioned_message(std::span<const std::uint8_t> bytes);

const MessageHeader& header_of(const VersionedMessage& m);
const std::vector<Pubkey>& static_keys_of(const VersionedMessage& m);
const Hash& blockhash_of(const VersionedMessage& m);
const std::vector<CompiledInstruction>& instructions_of(const VersionedMessage& m);

// Whether static account `index` is writable by the header.
bool is_writable_index(const MessageHeader& h, std::size_t num_static_keys, std::size_t index);

struct Transaction {
  std::vector<Signature> signatures;
  LegacyMessage message;
};

struct VersionedTransaction {
  std::vector<Signature> signatures;
  VersionedMessage message;
};

// Signs a legacy message whose signer keys are exactly the given keypairs'
// public keys (in any order); fails when a signer has no keypair.
std::expected<Transaction, Error> sign_legacy(LegacyMessage message, std::span<const Keypair* const> signers);

std::vector<std::uint8_t> serialize(const Transaction& tx);
std::vector<std::uint8_t> serialize(const VersionedTransaction& tx);
std::expected<VersionedTransaction, Error> parse_versioned_transaction(std::span<const std::uint8_t> bytes);

}  // namespace zazu_solana
