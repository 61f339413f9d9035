#pragma once
// The wallet engine's shared records: networks, protection levels, request
// statuses, the wallet record and its stored secrets form, token holdings,
// the well-known token table, display formats and the engine's error type.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.hpp"

namespace zazu_wallet {

// A UTC instant with nanosecond precision.
using UtcTime = zazu_base::UtcTime;

// ---------------------------------------------------------------- errors

struct WalletError {
  enum class Kind { Encryption, Decryption, InvalidSeedPhrase, InvalidPrivateKey, KeyDerivation, UnsupportedNetwork, Rpc };
  Kind kind;
  std::string detail;  // empty for Decryption and InvalidPrivateKey
  // Rpc: the transaction was sent and its fate is not known; it may still
  // land (set where that is found, never read from the text).
  bool may_still_land = false;
  // Rpc: the transaction landed and failed on chain: nothing it asked for
  // happened, and its fee was paid.
  bool landed = false;
  // Rpc: no answer came from the endpoint (it could not be reached, or did
  // not answer in time); set where that is found.
  bool unreachable = false;
  // Rpc: the transaction was sent and counted as never landed because every
  // read found it nowhere once the chain was past the life of its blockhash
  // (not refused, not landed): reads can be wrong, so it may still land.
  bool absent = false;
  // Rpc: nothing was sent as this request's: no byte of it was handed to the
  // endpoint. A check before the transaction would have left stopped it (its
  // network, its record; the text says why, in plain words), or its
  // simulation answered that the chain has run that very transaction
  // already, another's. Nothing of it is watched or settled as this
  // request's. A transaction handed over is never marked so, whatever the
  // send call answered.
  bool not_sent = false;

  static WalletError encryption(std::string t) { return {Kind::Encryption, std::move(t), false}; }
  static WalletError decryption() { return {Kind::Decryption, {}, false}; }
  static WalletError invalid_seed_phrase(std::string t) { return {Kind::InvalidSeedPhrase, std::move(t), false}; }
  static WalletError invalid_private_key() { return {Kind::InvalidPrivateKey, {}, false}; }
  static WalletError key_derivation(std::string t) { return {Kind::KeyDerivation, std::move(t), false}; }
  static WalletError unsupported_network(std::string t) { return {Kind::UnsupportedNetwork, std::move(t), false}; }
  static WalletError rpc(std::string t) { return {Kind::Rpc, std::move(t), false}; }

  // The user-visible text.
  std::string text() const;
  // Variant name with its payload, e.g. Rpc("timeout").
  std::string debug_string() const;
  friend bool operator==(const WalletError&, const WalletError&) = default;
};

// ---------------------------------------------------------------- enumerations

enum class Network { Solana, Bitcoin, Ethereum };

struct ParseNetworkError {
  std::string input;  // exactly as given
  std::string text() const;  // "unknown network: " + input
};

// "solana", "bitcoin", "ethereum": the stored and JSON form.
std::string_view to_string(Network n);
// "Solana", "Bitcoin", "Ethereum".
std::string_view debug_name(Network n);
// Lower-cases the input and accepts "sol"/"solana", "btc"/"bitcoin", "eth"/"ethereum".
std::expected<Network, ParseNetworkError> network_from_str(std::string_view text);
// Exact JSON form only.
std::optional<Network> network_from_json_text(std::string_view text);
std::uint32_t network_decimals(Network n);
std::string_view network_unit(Network n);

enum class ProtectionLevel { Cleartext, Password, KeyFile };

struct ParseProtectionLevelError {
  std::string input;
  std::string text() const;  // "unknown protection level: " + input
};

// "cleartext", "password", "keyfile".
std::string_view to_string(ProtectionLevel p);
// "Cleartext", "Password", "KeyFile".
std::string_view debug_name(ProtectionLevel p);
// Lower-cases the input and accepts none/clear/cleartext, pin/pass/password, url/file/keyfile.
std::expected<ProtectionLevel, ParseProtectionLevelError> protection_level_from_str(std::string_view text);
std::optional<ProtectionLevel> protection_level_from_json_text(std::string_view text);

// Where an agent's or a dapp's request stands: waiting for the human, or
// decided either way.
enum class RequestStatus { Pending, Approved, Denied };

// "pending", "approved", "denied": the stored and JSON texts.
std::string_view to_string(RequestStatus s);
// "Pending", "Approved", "Denied".
std::string_view debug_name(RequestStatus s);
// Exactly one of the three stored texts.
std::optional<RequestStatus> request_status_from_text(std::string_view text);

enum class TxDirection { Sent, Received, Unknown };
std::string_view debug_name(TxDirection d);
// The one text table of a transfer's direction, wherever it is written (a
// stored history row, every history answer): "Sent", "Received", "Unknown".
std::string_view to_text(TxDirection d);
// A direction text read back in any letter case (rows stored as "sent");
// any other text is Unknown.
TxDirection tx_direction_from_text(std::string_view text);


// Where a signed transaction can land, kept with it from before it is sent:
// in a slot no earlier than `from_slot` (the chain had reached it before the
// transaction was signed) and in a block no higher than `last_valid_height`
// (its blockhash is valid to there at the latest). Once the chain is past
// that height, a transaction no history holds never landed.
// A transaction built elsewhere has no such height known here: its
// `last_valid_height` is kLifeOfItsBlockhash, and `from_slot` the slot at
// which the endpoint reported its blockhash valid. It can no longer land
// once an endpoint at or past that slot reports that blockhash no longer
// valid.
inline constexpr std::uint64_t kLifeOfItsBlockhash = 0x7fff'ffff'ffff'ffffull;
struct LandingWindow {
  std::uint64_t from_slot = 0;
  std::uint64_t last_valid_height = 0;
  bool by_its_blockhash() const { return last_valid_height == kLifeOfItsBlockhash; }
  friend bool operator==(const LandingWindow&, const LandingWindow&) = default;
};
// ---------------------------------------------------------------- wallet

struct Wallet {
  std::string id;  // lower-case hyphenated UUID
  std::string name;
  Network network = Network::Solana;
  std::string public_address;
  std::string private_key_hash;  // lower-case hex SHA-256 of the private key
  UtcTime created_at{};
  std::uint64_t balance = 0;  // smallest units of the network's coin
  ProtectionLevel protection_level = ProtectionLevel::Password;
  std::uint64_t unlock_timeout_secs = 0;
  std::optional<std::string> custom_cluster;
  std::optional<std::string> custom_rpc_url;
  std::uint64_t auto_refresh_secs = 0;
  std::optional<std::string> key_file_path;
  bool pinned = false;

  // The address cut to "ABCDE...WXYZ" when it is 13 bytes or longer.
  std::string short_address() const;
  // The first 4 characters of the id.
  std::string short_id() const;
  // "1.500000000 SOL"
  std::string format_balance() const;
  // "1.5 SOL", "3 SOL"
  std::string format_balance_compact() const;
  // "1,234,567.000000000 SOL"
  std::string format_balance_grouped() const;
  // The first 16 hex digits of the SHA-256 of the key file, for KeyFile
  // wallets whose file can be read; none otherwise.
  std::optional<std::string> keyfile_hash() const;

  friend bool operator==(const Wallet&, const Wallet&) = default;
};

// The stored form of one wallet's secrets: AES-256-GCM ciphertext with its
// tag appended, the Argon2id salt and the nonce.
struct EncryptedWallet {
  std::string wallet_id;  // lower-case hyphenated UUID
  std::vector<std::uint8_t> ciphertext;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> nonce;
  friend bool operator==(const EncryptedWallet&, const EncryptedWallet&) = default;
};

// ---------------------------------------------------------------- tokens

struct TokenBalance {
  std::string mint;
  std::string token_account;
  std::uint64_t amount = 0;
  std::string amount_ui;
  std::uint8_t decimals = 0;
  std::optional<std::string> symbol;
  std::optional<std::string> name;

  // Fills amount_ui; when both symbol and name are absent, takes them from
  // the well-known token table.
  static TokenBalance create(std::string mint, std::string token_account, std::uint64_t amount, std::uint8_t decimals,
                             std::optional<std::string> symbol, std::optional<std::string> name);
  // The raw amount as decimal text with exactly `decimals` fraction digits.
  static std::string format_amount(std::uint64_t amount, std::uint8_t decimals);
  // The mint cut to "ABCDEF...WXYZ" when it is 13 bytes or longer.
  std::string short_mint() const;

  friend bool operator==(const TokenBalance&, const TokenBalance&) = default;
};

struct WellKnownToken {
  std::string_view mint;
  std::string_view symbol;
  std::string_view name;
};

// The 24 built-in tokens, in their fixed order.
const std::vector<WellKnownToken>& well_known_tokens();
// (symbol, name) of the token whose mint equals `mint` exactly; both absent otherwise.
std::pair<std::optional<std::string>, std::optional<std::string>> lookup_well_known_token(std::string_view mint);

}  // namespace zazu_wallet
