#pragma once
// The daemon's events: one record per event, its data read and written by
// the record's table, as answers are. On the wire an event is
// {"event": its name, "data": its record} (an event without data carries
// none). A new event is a record here and an alternative of DaemonEvent
// below; it does not build until it has its wire tag, its name and (with
// data) its table, and the terminal UI's visit (handlers/results.cpp) says
// what it does with it. The browser takes it by its name (assets/events.js
// and assets/events_worker.js list the names; the build checks the lists
// against DaemonEvent, web/asset_checks.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace zazu_proto {

namespace event {

using zazu_json::field;
using zazu_json::kDefault;
using zazu_json::kOmitAbsent;

// A request now waits for the human.
struct RequestReceived {
  static constexpr std::string_view json_tag = "request_received";
  static constexpr std::string_view name = "RequestReceived";
  std::string request_id;
  std::string action;
  std::string description;
  static constexpr auto json_table() {
    using T = RequestReceived;
    return zazu_json::table<T>("RequestReceived", field("request_id", &T::request_id), field("action", &T::action),
                               field("description", &T::description))
        .sorted_members();
  }
  friend bool operator==(const RequestReceived&, const RequestReceived&) = default;
};

// A request's stored row changed (decided, or its outcome recorded): front
// ends read it again.
struct RequestResolved {
  static constexpr std::string_view json_tag = "request_resolved";
  static constexpr std::string_view name = "RequestResolved";
  std::string request_id;
  static constexpr auto json_table() {
    using T = RequestResolved;
    return zazu_json::table<T>("RequestResolved", field("request_id", &T::request_id));
  }
  friend bool operator==(const RequestResolved&, const RequestResolved&) = default;
};

// A wallet's SOL balance as the daemon just read it (after money moved from
// or to it), with the time it was read; `stale` when the chain could not be
// asked and the stored figure is given.
struct BalanceUpdated {
  static constexpr std::string_view json_tag = "balance_updated";
  static constexpr std::string_view name = "BalanceUpdated";
  std::string wallet_id;
  std::uint64_t balance_lamports = 0;
  std::string balance_sol;
  std::optional<std::string> as_of;  // RFC 3339; absent: never read
  bool stale = false;
  // As in BalanceResponse: true when no figure of the wallet's network is
  // known (`balance_lamports` then says nothing), and when the figure is
  // older than the last transaction the wallet sent; left out otherwise.
  std::optional<bool> balance_unknown;
  std::optional<bool> balance_outdated;
  static constexpr auto json_table() {
    using T = BalanceUpdated;
    return zazu_json::table<T>("BalanceUpdated", field("wallet_id", &T::wallet_id),
                               field("balance_lamports", &T::balance_lamports), field("balance_sol", &T::balance_sol),
                               field("as_of", &T::as_of, kOmitAbsent), field("stale", &T::stale, kDefault),
                               field("balance_unknown", &T::balance_unknown, kDefault | kOmitAbsent),
                               field("balance_outdated", &T::balance_outdated, kDefault | kOmitAbsent))
        .sorted_members();
  }
  friend bool operator==(const BalanceUpdated&, const BalanceUpdated&) = default;
};

// A key was made, used, revoked or deleted (from any front end or by an
// agent): its list and its details' usage are read again.
struct SlkChanged {
  static constexpr std::string_view json_tag = "slk_changed";
  static constexpr std::string_view name = "SlkChanged";
  std::string id;
  static constexpr auto json_table() {
    using T = SlkChanged;
    return zazu_json::table<T>("SlkChanged", field("id", &T::id));
  }
  friend bool operator==(const SlkChanged&, const SlkChanged&) = default;
};

// A wallet was made, imported, renamed or deleted, or what the front ends
// show of it changed (its network and endpoint, its refresh interval, its
// protection, pinned): the wallets are read again, and an open
// page of that wallet. `id` is its whole id; empty when any wallet may have
// changed (the endpoints of a network).
struct WalletChanged {
  static constexpr std::string_view json_tag = "wallet_changed";
  static constexpr std::string_view name = "WalletChanged";
  std::string id;
  static constexpr auto json_table() {
    using T = WalletChanged;
    return zazu_json::table<T>("WalletChanged", field("id", &T::id));
  }
  friend bool operator==(const WalletChanged&, const WalletChanged&) = default;
};

// A dapp's display data as an event carries it.
struct WcPeer {
  std::string name;
  std::string description;
  std::string url;
  std::vector<std::string> icons;
  static constexpr auto json_table() {
    using T = WcPeer;
    return zazu_json::table<T>("WcPeer", field("name", &T::name, kDefault), field("description", &T::description, kDefault),
                               field("url", &T::url, kDefault), field("icons", &T::icons, kDefault));
  }
  friend bool operator==(const WcPeer&, const WcPeer&) = default;
};

// What happened to a dapp pairing or session (the WalletConnect actor's
// event, by its name in `type`): the members that name it and what a front
// end shows of it; the rest of a dapp's request stays in the daemon.
struct WcSessionEvent {
  static constexpr std::string_view json_tag = "wc_session_event";
  static constexpr std::string_view name = "WcSessionEvent";
  std::string type;  // "SessionProposed", "SessionDeleted", "PairingFailed", ...
  std::optional<std::uint64_t> id;
  std::optional<std::string> topic, pairing_topic, peer_name, reason, error, method, level, message;
  std::optional<WcPeer> proposer, peer;
  std::optional<std::vector<std::string>> required_methods, required_chains, optional_methods;
  static constexpr auto json_table() {
    using T = WcSessionEvent;
    return zazu_json::table<T>(
               "WcSessionEvent", field("type", &T::type), field("id", &T::id), field("topic", &T::topic),
               field("pairing_topic", &T::pairing_topic), field("peer_name", &T::peer_name), field("reason", &T::reason),
               field("error", &T::error), field("method", &T::method), field("level", &T::level),
               field("message", &T::message), field("proposer", &T::proposer), field("peer", &T::peer),
               field("required_methods", &T::required_methods), field("required_chains", &T::required_chains),
               field("optional_methods", &T::optional_methods))
        .omit_absent()
        .sorted_members();
  }
  friend bool operator==(const WcSessionEvent&, const WcSessionEvent&) = default;
};

// A contact was added, changed or deleted.
struct AddressBookChanged {
  static constexpr std::string_view json_tag = "address_book_changed";
  static constexpr std::string_view name = "AddressBookChanged";
  friend bool operator==(const AddressBookChanged&, const AddressBookChanged&) = default;
};

// The settings the daemon holds changed (from any front end): a Settings
// screen reads them again, and a front end the look they give (theme,
// hidden balances).
struct SettingsChanged {
  static constexpr std::string_view json_tag = "settings_changed";
  static constexpr std::string_view name = "SettingsChanged";
  friend bool operator==(const SettingsChanged&, const SettingsChanged&) = default;
};

// Events a connection did not get: it fell further behind than the daemon
// keeps events for it (a burst broadcast faster than it read), and `count`
// of them were lost. Written to that connection alone, before the events
// that follow the loss; a front end reads everything it shows again.
struct EventsLost {
  static constexpr std::string_view json_tag = "events_lost";
  static constexpr std::string_view name = "EventsLost";
  std::uint64_t count = 0;
  static constexpr auto json_table() {
    using T = EventsLost;
    return zazu_json::table<T>("EventsLost", field("count", &T::count));
  }
  friend bool operator==(const EventsLost&, const EventsLost&) = default;
};

}  // namespace event

using DaemonEvent = std::variant<event::RequestReceived, event::RequestResolved, event::BalanceUpdated, event::SlkChanged,
                                 event::WcSessionEvent, event::AddressBookChanged, event::WalletChanged,
                                 event::SettingsChanged, event::EventsLost>;

// Every event with data has the table that reads and writes it: a record
// without one would go out as an event without data.
template <class E>
inline constexpr bool kEventHasTable = std::is_empty_v<E> || requires { E::json_table(); };
template <class V>
struct EventTables;
template <class... E>
struct EventTables<std::variant<E...>> {
  static constexpr bool value = (kEventHasTable<E> && ...);
};
static_assert(EventTables<DaemonEvent>::value, "a daemon event with data needs its json_table()");

// Every event's name as a server-sent event carries it, in the order of
// DaemonEvent: the one list of them (the browser's lists are checked
// against it when the program is built).
template <class V>
struct EventNames;
template <class... E>
struct EventNames<std::variant<E...>> {
  static constexpr std::array<std::string_view, sizeof...(E)> value{E::name...};
};
inline constexpr auto kEventNames = EventNames<DaemonEvent>::value;

// The event's name as a server-sent event carries it ("RequestReceived").
inline std::string_view display_name(const DaemonEvent& e) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::name; }, e);
}

}  // namespace zazu_proto

template <>
struct zazu_json::Tagging<zazu_proto::DaemonEvent> {
  static constexpr auto style = zazu_json::TagStyle::Adjacent;
  static constexpr std::string_view name = "DaemonEvent";
  static constexpr std::string_view tag = "event";
  static constexpr std::string_view content = "data";
};
