#pragma once
// A scripted daemon for handler tests, put in the place of the daemon link
// (the application's `DaemonPort`): it records every command the handlers
// send and answers each with a canned typed answer (or a failure), when the
// test lets the loop run (`settle`), as the real loop applies results
// between keys. A handler is then tested as key sequences -> commands sent
// -> state and texts, without a terminal or a daemon process.
//
//   FakeDaemon daemon(app);
//   daemon.answer<cmd::ListRequests>({request("r1", "alpha")});
//   daemon.press(app, "gy");                  // keys, each followed by a settle
//   EXPECT_EQ(daemon.sent_names(), (std::vector<std::string>{"ListRequests", "ApproveRequest"}));
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "proto/answers.hpp"
#include "proto/messages.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/dapps.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/notice.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {

namespace cmd = zazu_proto::cmd;

// The command's name on the wire ("ApproveRequest", ...).
inline std::string command_name(const zazu_proto::DaemonAction& a) {
  return std::visit([](const auto& c) { return std::string(std::decay_t<decltype(c)>::json_tag); }, a);
}

struct FakeDaemon {
  struct Sent {
    std::string name;
    nlohmann::json command;  // the whole command as it goes on the wire
    app::Clock::duration timeout{};
  };
  std::vector<Sent> sent;
  // An answer's data as a JSON value, or the failure.
  using Scripted = std::expected<nlohmann::json, app::CommandFailure>;
  // Answers by command name; a command without one gets "Unknown command".
  std::map<std::string, Scripted> answers;
  // Answers used once each, before `answers`, by command name.
  std::map<std::string, std::deque<Scripted>> once;
  // Commands sent and not answered yet, in order.
  std::deque<app::CommandRequest> waiting;
  // While set, `settle` answers nothing (a daemon that is slow to answer).
  bool holding = false;
  // The terminal has not shown the frames drawn from now on (its answer to
  // the query after them not in yet).
  bool terminal_lags = false;
  // The number of the connection that answers, as the link numbers them, and
  // the connections the loop stopped trusting (`DaemonPort::distrust`).
  std::uint64_t connection = 1;
  std::vector<std::uint64_t> distrusted;

  explicit FakeDaemon(app::App& app) {
    if (!app.services) app.services = std::make_shared<app::Services>();
    app.services->daemon.start = [this](app::CommandRequest r) {
      zazu_proto::DaemonCommand c{"fake", r.action};
      sent.push_back(Sent{command_name(r.action), nlohmann::json::parse(zazu_proto::command_line(c)), r.timeout});
      waiting.push_back(std::move(r));
    };
    app.services->daemon.distrust = [this](std::uint64_t n) { distrusted.push_back(n); };
  }
  FakeDaemon(const FakeDaemon&) = delete;

  template <class Cmd>
  void answer(const zazu_proto::answer_t<Cmd>& typed) {
    auto text = zazu_proto::answer_json(typed);
    answers[std::string(Cmd::json_tag)] = nlohmann::json::parse(text.text);
  }
  template <class Cmd>
  void fail(app::CommandFailure failure) {
    answers[std::string(Cmd::json_tag)] = std::unexpected(std::move(failure));
  }

  // The next answer to the command only (then `answers` again).
  template <class Cmd>
  void answer_once(const zazu_proto::answer_t<Cmd>& typed) {
    auto text = zazu_proto::answer_json(typed);
    once[std::string(Cmd::json_tag)].push_back(nlohmann::json::parse(text.text));
  }
  template <class Cmd>
  void fail_once(app::CommandFailure failure) {
    once[std::string(Cmd::json_tag)].push_back(std::unexpected(std::move(failure)));
  }
  // The last command of that name sent, as it went on the wire.
  nlohmann::json last(std::string_view name) const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->name == name) return it->command;
    return nullptr;
  }

  // Answers what waits, and what the answers' handling sends in turn; then
  // a frame is drawn, as the loop draws one before it reads the next key.
  void settle(app::App& app) {
    while (!holding && !waiting.empty()) {
      auto r = std::move(waiting.front());
      waiting.pop_front();
      const std::string name = command_name(r.action);
      auto it = answers.find(name);
      auto q = once.find(name);
      Scripted result = q != once.end() && !q->second.empty() ? q->second.front()
                        : it != answers.end()
                            ? it->second
                            : Scripted(std::unexpected(app::CommandFailure{
                                  app::CommandFailure::Kind::Daemon, "Unknown command", {}}));
      if (q != once.end() && !q->second.empty()) q->second.pop_front();
      handlers::apply_rpc_result(app, app::CommandDone{r.id, result_of(result), connection});
    }
    if (terminal_lags) {
      app::note_frame(app, zazu_term::frame_written(app.frames), true, app::Clock::now());
    } else {
      frame_shown(app);
    }
  }
  void release(app::App& app) {
    holding = false;
    settle(app);
  }

  // Keys as text ("gjy"), each handled and then settled, as the loop does.
  void press(app::App& app, std::string_view keys) {
    for (char c : keys) {
      handlers::dispatch_key(app, zazu_term::KeyEvent::character(static_cast<char32_t>(static_cast<unsigned char>(c))));
      settle(app);
    }
  }
  void press(app::App& app, zazu_term::KeyEvent key) {
    handlers::dispatch_key(app, key);
    settle(app);
  }
  // A daemon event, applied as the loop applies it, then settled.
  void event(app::App& app, const zazu_proto::DaemonEvent& e) {
    handlers::apply_daemon_event(app, e);
    settle(app);
  }
  // A dapp event as the daemon sends it: its record read from the JSON.
  void wc_event(app::App& app, const nlohmann::json& data) {
    auto e = zazu_json::read_value<zazu_proto::event::WcSessionEvent>(data);
    if (!e) throw std::runtime_error("not a dapp event: " + e.error().message);
    event(app, std::move(*e));
  }

  std::vector<std::string> sent_names() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.name);
    return out;
  }
  // The decisions sent: "ApproveRequest r1", "DenyRequest r2".
  std::vector<std::string> decisions() const {
    std::vector<std::string> out;
    for (const auto& s : sent)
      if (s.name == "ApproveRequest" || s.name == "DenyRequest" || s.name == "DeleteRequest")
        out.push_back(s.name + " " + find_request_id(s.command));
    return out;
  }
  void clear_sent() { sent.clear(); }
  // A scripted answer as the daemon link hands it to the loop: the data's text.
  static app::CommandResult result_of(const Scripted& s) {
    if (!s) return std::unexpected(s.error());
    return zazu_json::RawJson{zazu_json::dump(*s)};
  }

 private:
  static std::string find_request_id(const nlohmann::json& j) {
    if (j.is_object()) {
      for (const auto& [k, v] : j.items()) {
        if (k == "request_id" && v.is_string()) return v.get<std::string>();
        if (auto s = find_request_id(v); !s.empty()) return s;
      }
    }
    return {};
  }
};


// A wallet's row as the daemon's list gives it, with its network by the
// default settings.
inline zazu_proto::WalletResponse wallet_row(const zazu_wallet::Wallet& w) {
  zazu_proto::WalletResponse r;
  r.id = w.id;
  r.name = w.name;
  r.address = w.public_address;
  r.custom_cluster = w.custom_cluster;
  r.custom_rpc_url = w.custom_rpc_url;
  const auto n = network_for(w);
  r.cluster = std::string(zazu_config::wallet::to_text(n.cluster));
  r.rpc_url = n.rpc_url;
  r.explorer_tx_url = n.explorer_tx_url;
  if (!n.chain_id.empty()) r.dapp_chain_id = n.chain_id;
  r.pinned = w.pinned;
  r.protection_level = w.protection_level;
  r.created_at = "2026-12-14T10:00:00+00:00";
  return r;
}

// A request record as the daemon lists it.
inline zazu_proto::RequestResponse request_record(std::string id, std::string description, std::string received_at,
                                                  zazu_wallet::RequestStatus status = zazu_wallet::RequestStatus::Pending) {
  zazu_proto::RequestResponse r;
  r.id = std::move(id);
  r.action = "wallet_send";
  r.description = std::move(description);
  r.status = {status};
  r.received_at = std::move(received_at);
  return r;
}

}  // namespace zazu_tui::testing
