#pragma once
// The key, result and reload handlers of the terminal UI. Each runs on the UI
// loop's task with the application state to itself; those that talk to the
// daemon are coroutines awaited inside the loop's turn.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <utility>

#include "proto/messages.hpp"
#include "tui/app/app.hpp"
#include "tui/term/keys.hpp"

namespace zazu_tui::handlers {

namespace asio = boost::asio;
using app::App;
using app::InputMode;
using zazu_term::KeyEvent;

// ---- key dispatch (navigation)

// Decides who gets a key press: the help popup, the global bindings, the
// palette, the sidebar, then the current screen.
// Nothing here waits: what needs the daemon runs as background work.
void dispatch_key(App& app, const KeyEvent& key);
// Pasted text: typed into the focused field while one takes the keys;
// ignored otherwise, so that pasting never runs commands.
void dispatch_paste(App& app, std::string_view text);
bool is_root_view(const App& app);
// A way out (the quit key, Ctrl+C, the palette's Quit): quits, or, while
// requests wait for a decision and it was not asked just before
// (`asked_before`), says what they become and asks for the same way out
// once more.
void ask_to_quit(App& app, bool asked_before);
InputMode current_input_mode(const App& app);
bool blocks_global_shortcuts(const App& app);

// The dashboard's one key: balances hidden or shown.
void handle_dashboard_key(App& app, const KeyEvent& key);

// ---- sidebar

void rebuild_sidebar_state(App& app);
void handle_sidebar_key(App& app, const KeyEvent& key);
void sync_sidebar_to_tab(App& app);

// ---- command palette

void refresh_palette_commands(App& app);
void filter_palette_commands(App& app);
void run_palette_command(App& app);
void palette_key(App& app, const KeyEvent& key);

// ---- requests

// Reloads the list in the background; the selection stays on its request.
void refresh_requests(App& app);
// Sends the decision in the background; logged and the list reloaded when
// the daemon has answered. An approval names the revision of the request's
// text the human was shown.
void approve_request(App& app, std::string request_id, std::uint64_t revision);
void deny_request(App& app, std::string request_id);
// The Requests screen's keys: the list's, and each popup's.
void handle_requests_list_key(App& app, const KeyEvent& key);
void handle_request_detail_key(App& app, const KeyEvent& key);
void handle_request_delete_confirm_key(App& app, const KeyEvent& key);
void handle_request_password_key(App& app, const KeyEvent& key);
void handle_request_wallet_choice_key(App& app, const KeyEvent& key);

// ---- contacts

void reload_address_book(App& app);
void handle_address_book_key(App& app, const KeyEvent& key);
// The confirmation of a contact's deletion: it deletes the contact it was
// opened on, or nothing once that contact is gone.
void handle_contact_delete_confirm_key(App& app, const KeyEvent& key);
void save_address_book_entry(App& app);

// ---- wallets

void refresh_wallets(App& app);
// Applies the wallet list's answer; the selection stays on its wallet.
void apply_wallet_list(App& app, app::Answer<zazu_proto::cmd::WalletList> r);
// Why a balance is read: the human asked for it here (the status line
// says the figure, and its line goes into the user log: what this human
// did); the wallet's own refresh period is up (the status line says it);
// or quietly (the figure only shows in the list). Only the human's own
// read is written to the user log by this terminal: a read after money
// moved is the daemon's to announce and write, once however many front
// ends are open, and a read each terminal makes on its own would be
// written once per terminal.
enum class BalanceRead : std::uint8_t { Asked, Due, Quiet };
// Starts a balance request for the wallet on its own connection.
void start_balance_refresh(App& app, const std::string& wallet_id, BalanceRead why);
// The daemon holds no current figure of the wallet's balance: the one held
// here is shown as not read, and read again once, quietly (a read answered
// meanwhile on another connection is not lost to this older news).
void forget_balance(App& app, const std::string& wallet_id);
// The daemon read a wallet's balance after money moved (`balance_updated`):
// the figure goes into the list as a quiet refresh's would.
void apply_balance_event(App& app, const zazu_proto::event::BalanceUpdated& e);
// Loads the balance of every listed wallet not already loading, quietly
// (the Wallets screen was opened).
void refresh_listed_balances(App& app);
// Starts a token list request for the wallet on its own connection.
void start_token_refresh(App& app, const std::string& wallet_id);
// Starts a price fetch when one is due; never waits for the network. A
// success is kept for 300 s; a failure backs off 30 s, doubling up to 300 s,
// and only the first failure of a run of them is logged.
void refresh_sol_price(App& app);
void apply_price_result(App& app, const app::PriceResult& result);
// A wallet's network as the daemon gave it: the network its endpoint
// serves (zazu_config's network_label: "DEVNET", "MAINNET (custom RPC, set
// for DEVNET)"); kNetworkNotKnown before the daemon said.
inline constexpr std::string_view kNetworkNotKnown = "network not known";
std::string network_label_of(const App& app, std::string_view wallet_id);
// The explorer link of a transaction of that wallet, on its network as the
// daemon gave it; none before the daemon said, or with an empty template.
std::optional<std::string> explorer_link_of(const App& app, std::string_view wallet_id, std::string_view signature);
// "the network could not be reached at <host>": the wallet's endpoint by its
// host (and port), never its path or query, as the daemon names it ("the
// network could not be reached" while the endpoint is not known here).
std::string unreachable_text(const App& app, std::string_view wallet_id);

// ---- short-lived keys

void refresh_slks(App& app);
void reset_slk_create_state(App& app);
// The Keys screen's keys: the list's, the creation wizard's, a key's
// details' and the delete confirmation's.
void handle_keys_list_key(App& app, const KeyEvent& key);
void handle_key_create_key(App& app, const KeyEvent& key);
void handle_key_details_key(App& app, const KeyEvent& key);
void handle_key_confirm_delete_key(App& app, const KeyEvent& key);

// ---- dapps

// The DApps screen's keys: the list's, and each popup's.
void handle_dapps_list_key(App& app, const KeyEvent& key);
void handle_dapp_pair_key(App& app, const KeyEvent& key);
void handle_dapp_pairing_detail_key(App& app, const KeyEvent& key);
void handle_dapp_proposal_detail_key(App& app, const KeyEvent& key);
void handle_dapp_wallet_select_key(App& app, const KeyEvent& key);
void handle_dapp_session_detail_key(App& app, const KeyEvent& key);
void handle_dapp_disconnect_confirm_key(App& app, const KeyEvent& key);

// ---- results of background work and daemon events

// Applied on the loop, one at a time; nothing here waits.
void apply_rpc_result(App& app, app::RpcResult result);
void apply_daemon_event(App& app, const zazu_proto::DaemonEvent& event);
// Every list again (after the daemon link is back).
void reload_all(App& app);

// ---- the due rule of automatic balance refreshes

// The ids of the wallets whose automatic refresh is due at `now`, in list order.
std::vector<std::string> due_balance_refreshes(const App& app, app::Clock::time_point now);

}  // namespace zazu_tui::handlers
