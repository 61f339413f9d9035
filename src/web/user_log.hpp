#pragma once
// The human's actions in the browser, written to the user log (the file the
// log page and `zazu logs export` read) the way the terminal UI writes its
// own: one JSON record per line, only while file logging is on. Only the
// members of a request that name what it acted on are kept; passwords, seed
// phrases, private keys and what the daemon answers (bar a signature) never
// reach the log.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "client/failure.hpp"
#include "logs/log_record.hpp"
#include "web/web.hpp"

namespace zazu_web::user_log {

using Ended = zazu_client::connection::Ended;
using zazu_logs::LogAction;
using zazu_logs::LogCategory;

// What one POST route of the API (every one changes something, or asks
// something of the chain) writes to the user log. The API registers each
// POST route from its record here and from nothing else (api.cpp's
// `Routes::post` takes a record, never a path): a POST route without its
// record does not build, so no change made in the browser goes unlogged by
// being forgotten here.
struct Kind {
  std::string_view path;
  LogCategory category;
  LogAction done;    // the action when it worked
  LogAction failed;  // when it did not
  // "Wallet created": the message of a record of what was done begins
  // with it. Empty for the two routes that change nothing the human decides
  // (a balance read from the chain, a swap's quote): they leave no record.
  std::string_view what;
  // "Wallet creation": the message of a record of what failed or is not
  // confirmed begins with it ("Wallet creation failed in the browser: ...").
  std::string_view attempt;
};

inline constexpr std::array kKinds{
    Kind{"/api/wallets/create", LogCategory::Wallet, LogAction::Create, LogAction::Error, "Wallet created", "Wallet creation"},
    Kind{"/api/wallets/import", LogCategory::Wallet, LogAction::Import, LogAction::Error, "Wallet imported", "Wallet import"},
    Kind{"/api/wallets/delete", LogCategory::Wallet, LogAction::Delete, LogAction::Error, "Wallet deleted", "Wallet deletion"},
    Kind{"/api/wallets/rename", LogCategory::Wallet, LogAction::ConfigChange, LogAction::Error, "Wallet renamed", "Wallet rename"},
    Kind{"/api/wallets/settings", LogCategory::Wallet, LogAction::ConfigChange, LogAction::Error,
         "Wallet settings changed", "Wallet settings change"},
    Kind{"/api/wallets/export", LogCategory::Wallet, LogAction::ShowSeed, LogAction::Error, "Wallet secrets shown", "Showing the wallet's secrets"},
    Kind{"/api/wallets/unlock", LogCategory::Wallet, LogAction::Unlock, LogAction::Error, "Wallet unlocked", "Wallet unlock"},
    Kind{"/api/wallets/{id}/refresh", LogCategory::Wallet, LogAction::BalanceRefresh, LogAction::Error, "", ""},
    Kind{"/api/wallets/airdrop", LogCategory::Transaction, LogAction::Receive, LogAction::SendFailed, "Airdrop", "Airdrop"},
    Kind{"/api/wallets/send", LogCategory::Transaction, LogAction::SendSuccess, LogAction::SendFailed, "SOL sent", "SOL send"},
    Kind{"/api/wallets/send-token", LogCategory::Transaction, LogAction::SendSuccess, LogAction::SendFailed,
         "Token sent", "Token send"},
    Kind{"/api/wallets/swap", LogCategory::Transaction, LogAction::SendSuccess, LogAction::SendFailed, "Swap", "Swap"},
    Kind{"/api/wallets/swap/quote", LogCategory::Transaction, LogAction::PriceFetch, LogAction::Error, "", ""},
    Kind{"/api/wallets/send/cost", LogCategory::Transaction, LogAction::PriceFetch, LogAction::Error, "", ""},
    Kind{"/api/requests/approve", LogCategory::Request, LogAction::Approve, LogAction::Error, "Request approved", "Request approval"},
    Kind{"/api/requests/deny", LogCategory::Request, LogAction::Deny, LogAction::Error, "Request denied", "Request denial"},
    Kind{"/api/requests/delete", LogCategory::Request, LogAction::DeleteRequest, LogAction::Error, "Request deleted", "Request deletion"},
    Kind{"/api/slks/create", LogCategory::Slk, LogAction::SlkCreate, LogAction::Error, "Key created", "Key creation"},
    Kind{"/api/slks/revoke", LogCategory::Slk, LogAction::SlkRevoke, LogAction::Error, "Key revoked", "Key revocation"},
    Kind{"/api/slks/delete", LogCategory::Slk, LogAction::SlkDelete, LogAction::Error, "Key deleted", "Key deletion"},
    Kind{"/api/wc/connect", LogCategory::System, LogAction::ConfigChange, LogAction::Error, "Dapp pairing started", "Dapp pairing"},
    Kind{"/api/wc/disconnect", LogCategory::System, LogAction::ConfigChange, LogAction::Error, "Dapp disconnected", "Dapp disconnection"},
    // A dapp's session proposal approved gives the dapp a wallet.
    Kind{"/api/wc/proposals/approve", LogCategory::Request, LogAction::Approve, LogAction::Error,
         "Dapp session approved", "Dapp session approval"},
    Kind{"/api/wc/proposals/reject", LogCategory::Request, LogAction::Deny, LogAction::Error, "Dapp session rejected", "Dapp session rejection"},
    Kind{"/api/wc/requests/approve", LogCategory::Request, LogAction::Approve, LogAction::Error,
         "Dapp request approved", "Dapp request approval"},
    Kind{"/api/wc/requests/reject", LogCategory::Request, LogAction::Deny, LogAction::Error, "Dapp request rejected", "Dapp request rejection"},
    Kind{"/api/address-book/add", LogCategory::System, LogAction::ConfigChange, LogAction::Error, "Contact added", "Adding a contact"},
    Kind{"/api/address-book/update", LogCategory::System, LogAction::ConfigChange, LogAction::Error,
         "Contact changed", "Contact change"},
    Kind{"/api/address-book/delete", LogCategory::System, LogAction::ConfigChange, LogAction::Error,
         "Contact deleted", "Contact deletion"},
    Kind{"/api/settings/update", LogCategory::System, LogAction::SettingsUpdate, LogAction::Error, "Settings changed", "Settings change"},
    Kind{"/api/settings/rpc", LogCategory::System, LogAction::SettingsUpdate, LogAction::Error,
         "RPC endpoints changed", "RPC endpoint change"},
    Kind{"/api/relay/enable", LogCategory::System, LogAction::ConfigChange, LogAction::Error, "Relay enabled", "Enabling the relay"},
    Kind{"/api/relay/disable", LogCategory::System, LogAction::ConfigChange, LogAction::Error, "Relay disabled", "Disabling the relay"},
};

// The record of the POST route `path`, found while the program is built: a
// path without one is no constant expression, and the build fails there.
consteval const Kind& logged_route(std::string_view path) {
  for (const Kind& k : kKinds)
    if (k.path == path) return k;
  throw "a POST route of the API needs its record in user_log::kKinds";
}

// The record of one POST of the API: its route's kind, the body's members
// that name what it acted on, and what it ended in (`answer` is the
// answer's data when done, else the error's text; an outcome not known is
// logged as not confirmed, never as failed). Nothing for the routes whose
// kind logs nothing.
std::optional<zazu_logs::LogEntry> entry_for(const Kind& kind, std::string_view body, Ended ended,
                                             std::string_view answer);

// Appends the record when the daemon's settings have file logging on.
boost::asio::awaitable<void> write(std::shared_ptr<const WebState> state, zazu_logs::LogEntry entry);

}  // namespace zazu_web::user_log
