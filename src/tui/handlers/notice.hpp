#pragma once
// What a popup, form or review that closed on its own leaves in its place
// (app::ClosedNotice): leaving one, its keys, and every text it says.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/requests.hpp"
#include "tui/app/app.hpp"
#include "tui/term/keys.hpp"

namespace zazu_tui::handlers {

using app::App;

// ---- texts

// The notice's closing lines: while keys typed count for nothing, once it
// can be dismissed, and once it has taken keys.
inline constexpr std::string_view kNoticeWaits = "Keys typed now are ignored";
inline constexpr std::string_view kNoticeDismiss = "[Enter/Esc] Dismiss";
inline constexpr std::string_view kNoticeHints = "[Enter/Esc]Dismiss";
inline constexpr std::string_view kNoticeIgnored = "What was typed after it closed was ignored.";
inline constexpr std::string_view kNoticeIgnoredSince = "What was typed since was ignored.";
inline constexpr std::string_view kNoticeHelpHeading = "Notice";
inline constexpr std::string_view kNoticeHelpKey = "[Enter/Esc] ";
inline constexpr std::string_view kNoticeHelpText = "Dismiss (once typing has stopped: keys typed before do nothing)";

// Why something that waited for a decision no longer waits: the notice's
// title and the words that go in its sentence.
struct NoticeCause {
  std::string_view title;
  std::string_view why;
};
inline constexpr NoticeCause kApprovedElsewhere{"Approved elsewhere", "it was approved elsewhere"};
inline constexpr NoticeCause kDeniedElsewhere{"Denied elsewhere", "it was denied elsewhere"};
inline constexpr NoticeCause kExpired{"Expired", "nobody decided it in time"};
inline constexpr NoticeCause kDaemonStopped{"The daemon stopped", "the daemon stopped before anyone decided it"};
inline constexpr NoticeCause kDappUnreachable{"Dapp unreachable", "its dapp could no longer be answered"};
inline constexpr NoticeCause kDeleted{"Deleted elsewhere", "it was deleted"};

// A request's approval popup (its password, or the wallet a dapp's session
// gets) whose request no longer waits: "The request no longer waits (" why
// "): nothing was approved here."
inline constexpr std::string_view kRequestGonePrefix = "The request no longer waits (";
inline constexpr std::string_view kNothingApprovedHere = "): nothing was approved here.";
// A request asked again (with what it would do now) since its popup or
// details showed it.
inline constexpr std::string_view kAskedAgainTitle = "The request changed";
inline constexpr std::string_view kAskedAgainText =
    "The request changed since it was shown: it was asked again, with what it would do now. Nothing was "
    "approved; read it again and decide.";
// A key on the Requests list (approve, deny, delete) pressed as the selected
// request was asked again, or whose decision waited for the list and found
// the request asked again: it did nothing.
inline constexpr std::string_view kChangedUnderKeyText =
    "The request changed as the key was pressed: it was asked again, with what it would do now. Nothing was "
    "approved, denied or deleted; read it again and decide.";
// A key on the Requests list (approve, deny, delete) pressed as another
// request came under the cursor (a new arrival the list followed, the one
// before gone), or whose decision waited for the list and found another
// there: it did nothing.
inline constexpr std::string_view kAnotherRequestText =
    "The row under the cursor changed as the key was pressed: another request came there. Nothing was approved, "
    "denied or deleted; read it again and decide.";
// An approval the daemon refused (the request changed since it was shown,
// it no longer waits, ...): nothing ran, and the daemon's words say why.
inline constexpr std::string_view kNotApprovedTitle = "Not approved";
// A key on the DApps list (approve, reject, disconnect) pressed as another
// row came under the cursor, or the row there changed: it did nothing (the
// title also of the Requests list's notice of another request).
inline constexpr std::string_view kRowChangedTitle = "The row changed";
inline constexpr std::string_view kRowChangedText =
    "The row under the cursor changed as the key was pressed: nothing was done. Read it again and decide.";
// A dapp's session proposal whose popup closed: "The session proposal from "
// name " no longer waits (" why "): nothing was approved here."
inline constexpr std::string_view kProposalGonePrefix = "The session proposal from ";
inline constexpr std::string_view kProposalGoneMiddle = " no longer waits (";
// A session whose details or disconnect confirmation closed.
inline constexpr std::string_view kSessionEndedTitle = "Session ended";
inline constexpr std::string_view kSessionEndedPrefix = "The session with ";
inline constexpr std::string_view kSessionEndedSuffix = " is no longer active: nothing was done here.";
// A pairing offer whose details closed.
inline constexpr std::string_view kPairingGoneTitle = "Pairing gone";
inline constexpr std::string_view kPairingGonePrefix = "The pairing ";
inline constexpr std::string_view kPairingGoneSuffix =
    " is no longer listed (it failed, or its session ended): nothing was done here.";
// A transfer review (or its password) whose wallet's network changed:
// "The wallet's network changed: the review named " then ", it is now "
// then ". Nothing was sent; review the transfer again."
inline constexpr std::string_view kNetworkMovedTitle = "The network changed";
inline constexpr std::string_view kNetworkMovedPrefix = "The wallet's network changed: the review named ";
inline constexpr std::string_view kNetworkMovedMiddle = ", it is now ";
inline constexpr std::string_view kNetworkMovedSuffix = ". Nothing was sent; review the transfer again.";
// A swap's quote under review (or its password) whose wallet's network
// changed: as a transfer review's, ending so.
inline constexpr std::string_view kSwapNetworkMovedSuffix = ". Nothing was swapped; ask for a quote again.";
// A dialog bound to a wallet the daemon no longer lists (a transfer or swap
// form, its review or password; an approval's wallet choice on that
// wallet): "The wallet " name " was deleted elsewhere: nothing was sent."
inline constexpr std::string_view kWalletGoneTitle = "Wallet deleted";
inline constexpr std::string_view kWalletGonePrefix = "The wallet ";
inline constexpr std::string_view kWalletGoneSent = " was deleted elsewhere: nothing was sent.";
inline constexpr std::string_view kWalletGoneSwapped = " was deleted elsewhere: nothing was swapped.";
inline constexpr std::string_view kWalletGoneApproved = " was deleted elsewhere: nothing was approved here.";

// ---- leaving one

// Why the request (none: no longer listed) no longer waits.
NoticeCause cause_of(const zazu_db::StoredRequest* request);
// Leaves a notice on `screen`, taking keys from now on. `request_id` and
// `revision`: the request whose popup closed and the revision it showed.
void leave_notice(App& app, app::Screen screen, std::string_view title, std::string text, std::string request_id = {},
                  std::uint64_t revision = 0);
// A notice left when a request's popup closed, whose request now waits
// again with a newer text (it was asked again: decided elsewhere a moment
// before, it was measured again and put back), says so. Called when the
// request list has been read.
void retell_asked_again(App& app);
// Whether the notice can be dismissed at `now`: no key for `kNoticeQuiet`.
bool notice_settled(const app::ClosedNotice& notice, app::Clock::time_point now);

// ---- a key on a list row the human had not read (app/reading.hpp)

// Leaves the notice of a key on a list row that did nothing because the row
// had not stood under the cursor on screen (`request_id`, `revision`: the
// request and the revision it reads now; one such notice per revision).
void leave_row_changed_notice(App& app, app::Screen screen, std::string_view title, std::string text,
                              std::string request_id = {}, std::uint64_t revision = 0);

// ---- its keys

// Every key is taken: an Enter or Esc after a pause dismisses the notice;
// any other key, or one pressed while the typing goes on, does nothing
// (and starts the pause again).
void handle_closed_notice_key(App& app, const zazu_term::KeyEvent& key);

}  // namespace zazu_tui::handlers
