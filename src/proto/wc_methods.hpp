#pragma once
// The WalletConnect methods the wallet serves, one row each: the name on the
// wire, the method, what the dapp sends with it, whether the wallet answers
// it by itself or an approval signs only or also sends, the action its
// request is listed under and the phrase the human reads. The session's
// advertised methods, the signer, the daemon's bridge and the request
// actions read this table and nothing else names a method: a method without
// a row is refused by name. A method added to the enumeration does not build
// until its row is written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "proto/request_actions.hpp"

namespace zazu_proto::wc_methods {

enum class Method : std::uint8_t {
  GetAccounts,
  SignMessage,
  SignTransaction,
  SignAllTransactions,
  SignAndSendTransaction,
  kCount  // not a method: the number of them (a new one goes above)
};

// What an approval does, or that none is asked for.
enum class Handling : std::uint8_t {
  AnsweredAtOnce,  // the wallet answers by itself; nothing is signed
  SignsOnly,       // signed and handed back: the dapp submits it, if at all
  Sends,           // signed and sent by the wallet
};

// What the dapp's parameters carry.
enum class Payload : std::uint8_t { None, Message, Transaction, Transactions };

struct MethodRow {
  Method method;
  std::string_view wire;
  Payload payload;
  Handling handling;
  std::string_view action;  // the request's action; empty when none is listed
  std::string_view phrase;  // what the dapp asks the wallet "to" do
};

inline constexpr std::array<MethodRow, static_cast<std::size_t>(Method::kCount)> kMethods{{
    {Method::GetAccounts, "solana_getAccounts", Payload::None, Handling::AnsweredAtOnce, {}, "tell its accounts"},
    {Method::SignMessage, "solana_signMessage", Payload::Message, Handling::SignsOnly, actions::kWcSignMessage,
     "sign a message"},
    {Method::SignTransaction, "solana_signTransaction", Payload::Transaction, Handling::SignsOnly,
     actions::kWcSignTransaction, "sign a transaction"},
    {Method::SignAllTransactions, "solana_signAllTransactions", Payload::Transactions, Handling::SignsOnly,
     actions::kWcSignAllTransactions, "sign transactions"},
    {Method::SignAndSendTransaction, "solana_signAndSendTransaction", Payload::Transaction, Handling::Sends,
     actions::kWcSignAndSendTransaction, "sign and send a transaction"},
}};

// Every row is filled, in the enumeration's order, and each listed method
// names an action a dapp's request can carry.
constexpr bool rows_complete() {
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    const auto& r = kMethods[i];
    if (static_cast<std::size_t>(r.method) != i || r.wire.empty() || r.phrase.empty()) return false;
    if ((r.handling == Handling::AnsweredAtOnce) != r.action.empty()) return false;
    if (!r.action.empty() && (!r.action.starts_with(actions::kDappPrefix) || r.action == actions::kWcSessionProposal ||
                              r.action == actions::kWcRequest))
      return false;
    for (std::size_t k = 0; k < i; ++k)
      if (kMethods[k].wire == r.wire || (!r.action.empty() && kMethods[k].action == r.action)) return false;
  }
  return true;
}
static_assert(rows_complete(), "each WalletConnect method needs its own row, in the enumeration's order");

constexpr const MethodRow& row_of(Method m) { return kMethods[static_cast<std::size_t>(m)]; }

// The row of a method named on the wire (compared exactly); none for a
// method the wallet does not serve.
constexpr const MethodRow* find(std::string_view wire) {
  for (const auto& r : kMethods)
    if (r.wire == wire) return &r;
  return nullptr;
}

// The row whose request is listed under `action`; none for any other action.
constexpr const MethodRow* find_action(std::string_view action) {
  if (action.empty()) return nullptr;
  for (const auto& r : kMethods)
    if (r.action == action) return &r;
  return nullptr;
}

// Whether a dapp's request listed under `action` sends a transaction once approved.
constexpr bool sends(std::string_view action) {
  const auto* r = find_action(action);
  return r && r->handling == Handling::Sends;
}

}  // namespace zazu_proto::wc_methods
