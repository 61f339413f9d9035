#pragma once
// A swap's two tokens as an agent names them (a mint address, or a symbol
// such as SOL, USDC or BONK) turned into the mints the daemon is sent, by
// the resolution the terminal's swap form uses (zazu_wallet::swap::
// resolve_token: "SOL" is wrapped SOL, a mint stays itself, a symbol is
// looked up in the token table, then in the verified token list, read once
// per process from ZAZU_TOKEN_LIST_URL when that is set). Include only where
// Asio is wanted.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace zazu_link::swap_tokens {

struct Mints {
  std::string input;
  std::string output;
  friend bool operator==(const Mints&, const Mints&) = default;
};

// Both mints, or why one could not be named ("unknown symbol or mint: X",
// the verified list's fetch failure). Blocks while the list is fetched.
std::expected<Mints, std::string> resolve(std::string_view input, std::string_view output);

// The same on a thread of its own: the caller's executor is not held.
boost::asio::awaitable<std::expected<Mints, std::string>> resolve_aside(std::string input, std::string output);

}  // namespace zazu_link::swap_tokens
