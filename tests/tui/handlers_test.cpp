// Handlers that need no daemon to show what they do: results of background
// work, daemon events, the price back-off, the clipboard, and the keys of
// the requests and contacts screens up to the daemon request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../common/env_guard.hpp"
#include "../common/fds.hpp"
#include "../common/line_client.hpp"
#include "../common/temp_dir.hpp"
#include "base/runtime.hpp"
#include "client/connection.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/report.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

namespace fs = std::filesystem;
using app::RequestsPopup;
using zazu_wallet::RequestStatus;

// Results are fed straight to apply_rpc_result, as if background work had just finished. A balance
// result must clear the wallet's in-flight mark and stamp its refresh time, and a token result
// must clear the loading flag and store the list sorted.
TEST(Results, BalanceAndTokenLists) {
  app::App a;
  a.wallet_state.wallets = {wallet("w1", "Main")};
  a.wallet_state.balance_in_flight.insert("w1");
  handlers::apply_rpc_result(a, app::BalanceResult{"w1", "devnet", std::uint64_t{1}});
  EXPECT_TRUE(a.wallet_state.balance_in_flight.empty());
  EXPECT_TRUE(a.wallet_state.last_refresh.contains("w1"));
  // The status line rounds to four decimals, so 1 lamport (0.000000001 SOL) reads as 0.0000. The
  // log entry below keeps the exact figure.
  EXPECT_EQ(a.wallet_state.status_message, "Balance: 0.0000 SOL");
  // The balance line, then the wallet reload (no daemon here: it fails and says so).
  ASSERT_GE(a.logs.size(), 2u);
  // The size check above must stay an ASSERT: size() is unsigned, so with fewer than two entries
  // size() - 2 would wrap to a huge index.
  EXPECT_EQ(a.logs[a.logs.size() - 2].message, "Balance refreshed on devnet: 1 lamports (0.000000001 SOL)");
  EXPECT_EQ(a.logs.back().message, "Failed to load wallets: Connection closed");
  // A string in place of the lamports is the failure, and its text goes into both the status and
  // the log.
  handlers::apply_rpc_result(a, app::BalanceResult{"w1", "devnet", std::string("boom")});
  EXPECT_EQ(a.wallet_state.status_message, "Refresh failed: boom");
  EXPECT_EQ(a.logs.back().message, "Balance refresh failed: boom");

  // Amounts 5, 900 and 900 must come out as b, c, a: largest first. The two equal amounts end up
  // as b then c, which is both their arrival order and their mint order.
  std::vector<zazu_wallet::TokenBalance> tokens(3);
  tokens[0].amount = 5;
  tokens[0].mint = "a";
  tokens[1].amount = 900;
  tokens[1].mint = "b";
  tokens[2].amount = 900;
  tokens[2].mint = "c";
  a.wallet_state.tokens_loading = true;
  handlers::apply_rpc_result(a, app::TokenListResult{"w1", tokens});
  EXPECT_FALSE(a.wallet_state.tokens_loading);
  // operator[] adds an empty list if nothing was stored, so the size is asserted before any
  // element is read. The reference points into the map, so it is read before the next result for
  // w1 is applied.
  const auto& stored = a.wallet_state.token_lists["w1"];
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].mint, "b");
  EXPECT_EQ(stored[1].mint, "c");
  EXPECT_EQ(stored[2].mint, "a");
  EXPECT_EQ(a.wallet_state.status_message, "Found 3 token accounts (0 empty)");
  handlers::apply_rpc_result(a, app::TokenListResult{"w1", std::vector<zazu_wallet::TokenBalance>{}});
  EXPECT_EQ(a.wallet_state.status_message, "No token accounts found");
}

// The records of a list answer left out are reported once while they stay
// the same, and again when they change.
TEST(Results, UnreadableRecordsAreReportedOnce) {
  app::App a;
  // Counts exact matches over the whole log rather than looking at the last entry, so an unwanted
  // repeat shows up too. The App is captured by reference, so each call sees the log as it is
  // then.
  auto reported = [&a](const std::string& message) {
    return std::count_if(a.logs.begin(), a.logs.end(), [&](const auto& e) { return e.message == message; });
  };
  handlers::report_read_problems(a, "wallet", {"element 3: bad"});
  handlers::report_read_problems(a, "wallet", {"element 3: bad"});
  EXPECT_EQ(reported("Skipped an unreadable wallet record: element 3: bad"), 1);
  handlers::report_read_problems(a, "wallet", {"element 1: worse"});
  EXPECT_EQ(reported("Skipped an unreadable wallet record: element 1: worse"), 1);
  // The first problem comes back after a different one, and that counts as a change. A message is
  // compared with the previous report, not with everything reported before, hence the count of 2.
  handlers::report_read_problems(a, "wallet", {"element 3: bad"});
  EXPECT_EQ(reported("Skipped an unreadable wallet record: element 3: bad"), 2);
}

TEST(Results, PriceFailuresBackOffAndAreLoggedOnce) {
  app::App a;
  a.logs.clear();
  a.price_in_flight = true;
  // Taken before the failure is applied, so the retry time minus this is at least the full delay
  // however slowly the test runs.
  const auto before = app::Clock::now();
  handlers::apply_rpc_result(a, app::PriceResult{std::string("no route")});
  EXPECT_FALSE(a.price_in_flight);
  ASSERT_TRUE(a.price_retry_at);
  EXPECT_GE(*a.price_retry_at - before, std::chrono::seconds(30));
  EXPECT_EQ(log_messages(a), (std::vector<std::string>{"Price fetch failed: no route"}));
  EXPECT_EQ(a.logs.back().level, zazu_config::LogLevel::Warn);
  // Further failures wait longer and are not logged again.
  handlers::apply_rpc_result(a, app::PriceResult{std::string("no route")});
  EXPECT_GE(*a.price_retry_at - before, std::chrono::seconds(60));
  // This makes twelve failures in a row, and the wait must still not exceed 300 s. Measuring from
  // a later now() can only make the remaining time shorter, so the upper bound cannot fail by
  // timing.
  for (int i = 0; i < 10; ++i) handlers::apply_rpc_result(a, app::PriceResult{std::string("no route")});
  EXPECT_LE(*a.price_retry_at - app::Clock::now(), std::chrono::seconds(300));
  EXPECT_EQ(a.logs.size(), 1u);
  // While waiting, no fetch starts.
  handlers::refresh_sol_price(a);
  EXPECT_FALSE(a.price_in_flight);
  // A success keeps the price 300 s and ends the back-off.
  a.config.settings.log_level = zazu_config::LogLevel::Debug;
  // One success clears both the retry time and the failure count, so the back-off does not carry
  // over to a later failure. The price is stored as given, logged with two decimals, and kept as a
  // number in the metadata.
  handlers::apply_rpc_result(a, app::PriceResult{150.5});
  EXPECT_EQ(a.sol_price, 150.5);
  EXPECT_FALSE(a.price_retry_at);
  EXPECT_EQ(a.price_failures, 0u);
  EXPECT_EQ(a.logs.back().message, "SOL/USD price: $150.50");
  EXPECT_EQ(a.logs.back().metadata, (nlohmann::json{{"price_usd", 150.5}}));
}

TEST(Events, FromTheDaemon) {
  app::App a;
  a.logs.clear();
  // An empty description is shown as "unknown"; the action name does not stand in for it.
  handlers::apply_daemon_event(a, zazu_proto::event::RequestReceived{"r1", "wallet_send", ""});
  EXPECT_EQ(a.logs.back().message, "New request pending: unknown");
  handlers::apply_daemon_event(a, zazu_proto::event::RequestReceived{"r1", "wallet_send", "Send 1 SOL"});
  EXPECT_EQ(a.logs.back().message, "New request pending: Send 1 SOL");
}

TEST(Clipboard, SecretsAreNeverPreviewed) {
  // The fake is set up before Clipboard::open() here and in the tests below, so that the clipboard
  // is opened with the fake helper in place.
  FakeClipboard fake;
  app::App a;
  a.clipboard = app::Clipboard::open();
  ASSERT_TRUE(a.clipboard);
  const std::string seed = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  handlers::copy_to_clipboard(a, seed, handlers::Secret::Yes);
  EXPECT_EQ(fake.content(), seed);
  EXPECT_EQ(a.wallet_state.status_message, "Copied: (hidden)");
  EXPECT_EQ(a.logs.back().message, "Copied to clipboard: (hidden)");
  // Each entry is searched in its serialized form, so a secret left in the metadata would be found
  // as well as one in the message.
  for (const auto& e : a.logs) EXPECT_EQ(e.to_json_compact().find("abandon"), std::string::npos);
  handlers::copy_to_clipboard(a, "https://explorer.solana.com/tx/5j7s");
  EXPECT_EQ(a.wallet_state.status_message, "Copied: https://explorer.sol...");
  EXPECT_EQ(a.logs.back().message, "Copied to clipboard: https://explorer.sol...");
  EXPECT_EQ(handlers::paste_from_clipboard(a), "https://explorer.solana.com/tx/5j7s");
}

// The clipboard helper inherits none of the terminal UI's descriptors: not
// its daemon connection (opened by the client library, close-on-exec), nor
// any other, whatever its flags.
TEST(Clipboard, TheHelperInheritsNoDaemonConnection) {
  FakeClipboard fake;
  const fs::path seen = fake.dir / "fds";
  // $$ is the shell's own process id, so the listing shows what the helper was started with.
  // Reading stdin to the end lets the copying side finish its write. The temporary stream closes
  // at the end of the statement, before the script is run.
  std::ofstream(fake.dir / "xclip") << "#!/bin/sh\nls -l /proc/$$/fd > " << seen.string() << "\ncat > /dev/null\n";
  const fs::path sock = fake.dir / "zazu.sock";
  // Nothing accepts on this socket. A Unix-socket connect completes from the listen queue, so the
  // client below connects without a server loop.
  const int listener = zazu_test::listen_unix(sock, 4);
  ASSERT_GE(listener, 0);
  // A descriptor this process opened without the flag, as a library might.
  const int bare = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(bare, 0);
  // Taken after the listener and the bare socket are open, so both are in the baseline and a
  // difference can come only from the runtime or the client.
  const auto before = zazu_test::inheritable_fds();
  zazu_base::Runtime rt(1);
  using zazu_client::connection::DaemonClient;
  // The lambda is a named variable because its coroutine reaches the captured path through the
  // closure object, which must live until block_on returns.
  const auto connect = [&sock]() -> boost::asio::awaitable<std::optional<DaemonClient>> {
    auto c = co_await DaemonClient::connect(sock);
    if (!c) co_return std::nullopt;
    co_return std::move(*c);
  };
  // The client stays in scope to the end of the test, so its connection is still open when the
  // helper starts.
  auto client = rt.block_on(connect());
  ASSERT_TRUE(client);
  EXPECT_EQ(zazu_test::inheritable_fds(), before) << "the daemon connection is not close-on-exec";

  app::App a;
  a.clipboard = app::Clipboard::open();
  ASSERT_TRUE(a.clipboard);
  handlers::copy_to_clipboard(a, "Addr1");
  std::ifstream in(seen);
  const std::string fds((std::istreambuf_iterator<char>(in)), {});
  // Without this, a helper that never ran would pass the next check with an empty listing.
  EXPECT_FALSE(fds.empty());
  // Socket descriptors appear in /proc as "socket:[...]". The bare one has no close-on-exec flag,
  // so its absence shows that descriptors are closed for the helper whatever their flags.
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  ::close(bare);
  ::close(listener);
}

// The clipboard helper starts with no signal blocked, whatever the thread
// that starts it holds (a blocked mask outlives exec).
TEST(Clipboard, TheHelperStartsWithNoSignalBlocked) {
  FakeClipboard fake;
  const fs::path seen = fake.dir / "mask";
  // Python keeps the mask it starts with (a shell clears it).
  std::ofstream(fake.dir / "xclip") << "#!/usr/bin/python3\nimport sys\nsys.stdin.read()\n"
                                    << "open('" << seen.string() << "', 'w').write("
                                    << "[l for l in open('/proc/self/status') if l.startswith('SigBlk:')][0])\n";
  sigset_t stop, before;
  ::sigemptyset(&stop);
  // A child takes over the mask of the thread that starts it, so blocking these here would reach
  // the helper unless the mask is cleared for it.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&stop, s);
  ::pthread_sigmask(SIG_BLOCK, &stop, &before);
  app::App a;
  a.clipboard = app::Clipboard::open();
  ASSERT_TRUE(a.clipboard);
  handlers::copy_to_clipboard(a, "Addr1");
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The script writes its file only after its stdin has ended, so this read needs
  // copy_to_clipboard to return after the helper is done.
  std::ifstream in(seen);
  std::string line;
  std::getline(in, line);
  // The mask is a hexadecimal bit set with signal n at bit n - 1. Had the four signals leaked
  // through, it would end in 4007 (1 for SIGHUP, 2 for SIGINT, 4 for SIGQUIT, 4000 for SIGTERM).
  EXPECT_EQ(line, "SigBlk:\t0000000000000000");
}

// Five requests, r0 to r3 approved and r4 pending, so the last row is the one that can be decided.
// No frame is drawn in these tests, so the three visible rows are set by hand for the scrolling to
// work with.
app::App on_requests() {
  app::App a;
  a.screen = app::Screen::Requests;
  a.content_focus = true;
  for (int i = 0; i < 5; ++i) {
    zazu_db::StoredRequest r;
    r.id = "r" + std::to_string(i);
    r.action = "wallet_send";
    r.status = i == 4 ? RequestStatus::Pending : RequestStatus::Approved;
    if (i == 1) r.tx_signature = "5j7s";
    a.requests.items.push_back(r);
  }
  a.requests.visible_rows = 3;
  return a;
}

TEST(RequestsKeys, MovingFollowingAndPopups) {
  app::App a = on_requests();
  press(a, KeyCode::End);
  EXPECT_EQ(a.requests.selected, 4u);
  EXPECT_TRUE(a.requests.follow);
  // Moving off the last row ends following. With three rows visible, row 3 sits at the bottom of
  // the window, so the scroll is 3 + 1 - 3 = 1.
  press(a, KeyCode::Up);
  EXPECT_FALSE(a.requests.follow);
  EXPECT_EQ(a.requests.selected, 3u);
  EXPECT_EQ(a.requests.scroll, 1u);
  press(a, U'g');
  EXPECT_EQ(a.requests.selected, 0u);
  EXPECT_EQ(a.requests.scroll, 0u);
  for (int i = 0; i < 3; ++i) press(a, U'j');
  EXPECT_EQ(a.requests.scroll, 1u);
  press(a, U'w');
  press(a, U'r');
  EXPECT_FALSE(a.requests.wrap);
  EXPECT_TRUE(a.requests.raw);
  // Following again also jumps the selection to the last row.
  press(a, U'f');
  EXPECT_TRUE(a.requests.follow);
  EXPECT_EQ(a.requests.selected, 4u);
  // approve on an approved request does nothing; on the pending one it asks the daemon.
  a.requests.selected = 0;
  const auto n = a.logs.size();
  press(a, U'y');
  EXPECT_EQ(a.logs.size(), n);
  a.requests.selected = 4;
  let_rows_stand(a);
  press(a, U'y');
  // With no daemon link the send fails at once, and this message proves that the key got past the
  // handler's own checks. The index n is the log's size before either y, so it names the first
  // entry added since.
  EXPECT_EQ(a.logs[n].message, "Failed to approve request: Connection closed");
  // Enter opens the detail; Esc closes it; d opens the confirmation, n cancels.
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.requests.popup, RequestsPopup::Detail);
  for (int i = 0; i < 3; ++i) press(a, KeyCode::PageDown);
  EXPECT_EQ(a.requests.detail_scroll, 3u);
  press(a, KeyCode::Escape);
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  // Closing resets the scroll, so the next detail opens at its top.
  EXPECT_EQ(a.requests.detail_scroll, 0u);
  let_rows_stand(a);
  press(a, U'd');
  EXPECT_EQ(a.requests.popup, RequestsPopup::DeleteConfirm);
  // A key that is neither answer leaves the confirmation open, and the capital N cancels as the
  // small one does.
  press(a, U'x');
  EXPECT_EQ(a.requests.popup, RequestsPopup::DeleteConfirm);
  press(a, U'N');
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  // "q" in a popup closes it, never the program beneath it.
  press(a, KeyCode::Enter);
  ASSERT_EQ(a.requests.popup, RequestsPopup::Detail);
  press(a, U'q');
  EXPECT_EQ(a.requests.popup, RequestsPopup::Closed);
  EXPECT_FALSE(a.should_quit);
}

TEST(ContactsKeys, EditorChecksBeforeAsking) {
  app::App a;
  a.screen = app::Screen::Contacts;
  a.content_focus = true;
  press(a, U'n');
  ASSERT_EQ(a.address_book.editor_mode, app::EditorMode::Adding);
  // In the editor, q, ? and space are typed.
  type(a, "q? ");
  EXPECT_FALSE(a.should_quit);
  EXPECT_EQ(a.address_book.name_input.value(), "q? ");
  press(a, KeyCode::Tab);
  // An address of spaces alone counts as missing, though the name, "q? ", is accepted as present.
  type(a, "   ");
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.logs.back().message, "Name and address are required");
  press(a, KeyCode::Up);
  EXPECT_EQ(a.address_book.editor_field, 0u);
  // Up wraps from the first field to the last: 0 is the name, 1 the address, 2 the memo.
  press(a, KeyCode::Up);
  EXPECT_EQ(a.address_book.editor_field, 2u);  // name, memo, address, name...
  press(a, KeyCode::Up);
  EXPECT_EQ(a.address_book.editor_field, 1u);
  // 31 characters is one short of the lower bound. The 32 set next pass the check, and the failure
  // then comes from the missing daemon.
  a.address_book.address_input.set_value(std::string(31, 'A'));
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.logs.back().message, "Address must be 32-44 characters (Solana base58 format)");
  a.address_book.address_input.set_value(std::string(32, 'A'));
  press(a, KeyCode::Enter);
  EXPECT_EQ(a.logs.back().message, "Failed to add contact: Connection closed");
  // A failed add keeps the editor open, so what was typed can be sent again.
  EXPECT_EQ(a.address_book.editor_mode, app::EditorMode::Adding);
  press(a, KeyCode::Escape);
  EXPECT_EQ(a.address_book.editor_mode, app::EditorMode::Closed);
}

}  // namespace
}  // namespace zazu_tui::testing
