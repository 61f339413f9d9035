#pragma once
// Token holdings of a wallet under both token programs, the tokens'
// on-chain names, and the real decimals of mints.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "wallet/rpc.hpp"

namespace zazu_wallet::rpc {

// Every token account of `owner` under SPL Token, then under Token-2022.
// Fails for an unparsable owner, and when neither program's listing could be
// read.
std::expected<std::vector<TokenBalance>, WalletError> get_token_accounts(const SolanaRpc& rpc, std::string_view owner);

// (symbol, name) from the token-metadata account of `mint`; none when the
// account is missing or holds no usable name. Kept for the life of the
// process once the account was read.
std::optional<std::pair<std::string, std::string>> get_token_metadata(const SolanaRpc& rpc, std::string_view mint);

// The decimals of a mint read from its account on the endpoint, kept per
// endpoint and mint for the life of the process. The error text names the
// cause ("mint account not found", the request's failure, ...).
std::expected<std::uint8_t, WalletError> get_mint_decimals(const SolanaRpc& rpc, std::string_view mint);

// A length-prefixed (u32 little-endian) UTF-8 string at `offset`, NULs at
// the end and white space around removed; advances `offset`.
std::optional<std::string> read_borsh_string(std::span<const std::uint8_t> data, std::size_t& offset);

// Decimals of the first 82 bytes of a mint account; none when they are no
// initialised mint.
std::optional<std::uint8_t> mint_decimals_of(std::span<const std::uint8_t> data);

}  // namespace zazu_wallet::rpc
