#pragma once
// The command tree under `zazu link`: the MCP server (`serve`) and the
// one-shot agent operations (`wallet`, `slk`, `address-book`, `wc`).
// This header is free of the parser; the declaration functions take the
// parser's types by forward declaration.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/slk.hpp"

namespace CLI {
class App;
}
namespace zazu_cli_kit {
struct Kit;
}

namespace zazu_link::cli {

// How the MCP server reaches its agent.
enum class TransportMode { Stdio, Http };

// The MCP server's bind address when none is given. Loopback only: an
// unauthenticated wallet server listens wider only when asked with --bind.
inline constexpr std::string_view kDefaultMcpBind = "127.0.0.1:8000";

struct Serve {
  TransportMode mode = TransportMode::Stdio;
  std::string bind{kDefaultMcpBind};
  bool operator==(const Serve&) const = default;
};

namespace wallet {
struct List {
  std::optional<std::string> slk;
  bool operator==(const List&) const = default;
};
struct Receive {
  std::string wallet;
  std::optional<std::string> slk;
  bool operator==(const Receive&) const = default;
};
struct Send {
  std::string wallet, recipient, amount;
  std::optional<std::string> slk;
  bool operator==(const Send&) const = default;
};
struct Details {
  std::string wallet;
  std::optional<std::string> slk;
  bool operator==(const Details&) const = default;
};
struct Balance {
  std::string wallet;
  std::optional<std::string> slk;
  bool operator==(const Balance&) const = default;
};
struct Transactions {
  std::string wallet;
  std::optional<std::string> direction, min_amount, max_amount, counterparty, token_mint;
  std::optional<std::int64_t> after, before;
  std::optional<std::uint32_t> limit, offset;
  std::optional<std::string> slk;
  bool operator==(const Transactions&) const = default;
};
struct TokenList {
  std::string wallet;
  std::optional<std::string> slk;
  bool operator==(const TokenList&) const = default;
};
struct TokenSend {
  std::string wallet, mint, recipient, amount;
  std::optional<std::string> slk;
  bool operator==(const TokenSend&) const = default;
};
struct Swap {
  std::string wallet, input_mint, output_mint, amount;
  std::optional<std::uint16_t> slippage_bps;
  std::optional<std::string> platform;
  std::optional<std::string> slk;
  bool operator==(const Swap&) const = default;
};
}  // namespace wallet
using WalletCommand = std::variant<wallet::List, wallet::Receive, wallet::Send, wallet::Details, wallet::Balance,
                                   wallet::Transactions, wallet::TokenList, wallet::TokenSend, wallet::Swap>;

namespace slk {
struct Request {
  std::string name;
  std::vector<std::string> wallets;
  std::uint64_t duration = 0;
  zazu_core::slk::SlkPermissions permissions;
  zazu_core::slk::SlkConstraints constraints;  // no per-mint limits from the command line
  bool operator==(const Request&) const = default;
};
struct Info {
  std::string token;
  bool operator==(const Info&) const = default;
};
struct Revoke {
  std::string token;
  bool operator==(const Revoke&) const = default;
};
}  // namespace slk
using SlkCommand = std::variant<slk::Request, slk::Info, slk::Revoke>;

namespace address_book {
struct List {
  std::optional<std::string> slk;
  bool operator==(const List&) const = default;
};
struct Add {
  std::string name, address;
  std::string network = "solana";
  std::optional<std::string> memo;
  std::optional<std::string> slk;
  bool operator==(const Add&) const = default;
};
}  // namespace address_book
using AddressBookCommand = std::variant<address_book::List, address_book::Add>;

namespace wc {
struct Connect {
  std::string uri;
  bool operator==(const Connect&) const = default;
};
struct Sessions {
  bool operator==(const Sessions&) const = default;
};
struct Disconnect {
  std::string session;
  bool operator==(const Disconnect&) const = default;
};
}  // namespace wc
using WcCommand = std::variant<wc::Connect, wc::Sessions, wc::Disconnect>;

struct Wallet {
  WalletCommand op;
  bool operator==(const Wallet&) const = default;
};
struct Slk {
  SlkCommand op;
  bool operator==(const Slk&) const = default;
};
struct AddressBook {
  AddressBookCommand op;
  bool operator==(const AddressBook&) const = default;
};
struct Wc {
  WcCommand op;
  bool operator==(const Wc&) const = default;
};

// One agent-CLI invocation under `link`.
using Command = std::variant<Serve, Wallet, Slk, AddressBook, Wc>;

// The raw values the parser fills while it reads the tree.
struct TreeState;

// Adds the five subcommands, with their arguments and help texts, to the
// `link` command under construction. The returned state must outlive parsing.
std::shared_ptr<TreeState> add_subcommands(zazu_cli_kit::Kit& kit, CLI::App& link);

// True exactly for "serve", "wallet", "slk", "address-book" and "wc".
bool is_tree_subcommand(std::string_view name);

// Builds the command value from the parsed `link` command, whose chosen
// subcommand passed `is_tree_subcommand`. Fails with the parser's message
// when the arguments do not fit.
std::expected<Command, std::string> command_from_parsed(const CLI::App& link, const TreeState& state);

}  // namespace zazu_link::cli
