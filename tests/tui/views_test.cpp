// The table of views: every state of the screens maps to one record, and
// the frame, the key dispatch, the status bar, the help popup and the palette
// all take what they show and do from that record.
#include <gtest/gtest.h>

#include <set>

#include "tui/app/views.hpp"
#include "tui_test_util.hpp"

namespace zazu_tui::testing {
namespace {

using app::Screen;
using app::ViewId;

// Pairs a view with the steps that bring a newly made App into the state that should show it. The
// loop in EveryViewHasOneConsistentRecord runs open and then expects current_view to answer id, so
// open sets only state and never names the view itself.
struct ViewCase {
  ViewId id;
  // A plain function pointer, so the lambdas in the table can capture nothing: what they change
  // they reach through the App passed in.
  void (*open)(app::App&);
};

// Sets the screen along with the wallet view, because the wallet view has a say only while Wallets
// is the active screen. The notice test below shows it: with Transfer still set, switching to
// Requests gives the Requests view.
void wallet_view(app::App& a, app::WalletView v) {
  a.screen = Screen::Wallets;
  a.wallet_state.view = v;
}

// Built once, on the first call, and handed out by reference, so the size check and the loop read
// the same vector. A new view needs a row here, or the count no longer equals kViewCount. A row
// given twice to make up the number is caught as well, since its record's name is then inserted a
// second time.
const std::vector<ViewCase>& view_cases() {
  static const std::vector<ViewCase> cases = {
      {ViewId::Dashboard, [](app::App& a) { a.screen = Screen::Dashboard; }},
      {ViewId::Wallets, [](app::App& a) { a.screen = Screen::Wallets; }},
      {ViewId::WalletChainNetwork, [](app::App& a) { wallet_view(a, app::WalletView::SelectChainNetwork); }},
      {ViewId::WalletName, [](app::App& a) { wallet_view(a, app::WalletView::Create); }},
      {ViewId::WalletImportMethod, [](app::App& a) { wallet_view(a, app::WalletView::Import); }},
      {ViewId::WalletDerivation, [](app::App& a) { wallet_view(a, app::WalletView::SelectDerivation); }},
      {ViewId::WalletImportSeed, [](app::App& a) { wallet_view(a, app::WalletView::ImportSeed); }},
      {ViewId::WalletImportKey, [](app::App& a) { wallet_view(a, app::WalletView::ImportPrivateKey); }},
      {ViewId::WalletProtection, [](app::App& a) { wallet_view(a, app::WalletView::SelectProtection); }},
      {ViewId::WalletKeyFile, [](app::App& a) { wallet_view(a, app::WalletView::EnterKeyFilePath); }},
      {ViewId::WalletSetPassword, [](app::App& a) { wallet_view(a, app::WalletView::SetPassword); }},
      {ViewId::WalletConfirmPassword, [](app::App& a) { wallet_view(a, app::WalletView::ConfirmPassword); }},
      {ViewId::WalletUnlock, [](app::App& a) { wallet_view(a, app::WalletView::EnterPassword); }},
      {ViewId::WalletShowSeed, [](app::App& a) { wallet_view(a, app::WalletView::ShowSeed); }},
      {ViewId::WalletDetails, [](app::App& a) { wallet_view(a, app::WalletView::Details); }},
      {ViewId::WalletReceive, [](app::App& a) { wallet_view(a, app::WalletView::Receive); }},
      {ViewId::WalletDeleteConfirm, [](app::App& a) { wallet_view(a, app::WalletView::DeleteConfirm); }},
      {ViewId::WalletProtectionCurrent, [](app::App& a) { wallet_view(a, app::WalletView::ChangeProtectionCurrentPassword); }},
      {ViewId::WalletProtectionSelect, [](app::App& a) { wallet_view(a, app::WalletView::ChangeProtectionSelect); }},
      {ViewId::WalletProtectionNew, [](app::App& a) { wallet_view(a, app::WalletView::ChangeProtectionNewPassword); }},
      {ViewId::WalletProtectionKeyFile, [](app::App& a) { wallet_view(a, app::WalletView::ChangeProtectionKeyFile); }},
      {ViewId::WalletScan, [](app::App& a) { wallet_view(a, app::WalletView::ImportCheckingBalances); }},
      {ViewId::WalletCandidates, [](app::App& a) { wallet_view(a, app::WalletView::ImportSelectCandidate); }},
      {ViewId::WalletAccountIndex, [](app::App& a) { wallet_view(a, app::WalletView::ImportManualAccountIndex); }},
      {ViewId::WalletRename, [](app::App& a) { wallet_view(a, app::WalletView::Rename); }},
      {ViewId::WalletHistory, [](app::App& a) { wallet_view(a, app::WalletView::History); }},
      // The dialogs that move money.
      {ViewId::Transfer, [](app::App& a) { wallet_view(a, app::WalletView::Transfer); }},
      {ViewId::TransferConfirm, [](app::App& a) { wallet_view(a, app::WalletView::TransferConfirm); }},
      {ViewId::TransferPassword, [](app::App& a) { wallet_view(a, app::WalletView::TransferPassword); }},
      {ViewId::Airdrop, [](app::App& a) { wallet_view(a, app::WalletView::Airdrop); }},
      {ViewId::TokenTransfer, [](app::App& a) { wallet_view(a, app::WalletView::TokenTransfer); }},
      {ViewId::TokenTransferConfirm, [](app::App& a) { wallet_view(a, app::WalletView::TokenTransferConfirm); }},
      {ViewId::TokenTransferPassword, [](app::App& a) { wallet_view(a, app::WalletView::TokenTransferPassword); }},
      {ViewId::CloseEmptyTokens, [](app::App& a) { wallet_view(a, app::WalletView::CloseEmptyTokens); }},
      {ViewId::CloseTokensPassword, [](app::App& a) { wallet_view(a, app::WalletView::CloseTokensPassword); }},
      {ViewId::TokenDetails, [](app::App& a) { wallet_view(a, app::WalletView::TokenDetails); }},
      {ViewId::Swap, [](app::App& a) { wallet_view(a, app::WalletView::Swap); }},
      {ViewId::SwapQuote, [](app::App& a) { wallet_view(a, app::WalletView::SwapQuote); }},
      {ViewId::SwapPassword, [](app::App& a) { wallet_view(a, app::WalletView::SwapPassword); }},
      {ViewId::Contacts, [](app::App& a) { a.screen = Screen::Contacts; }},
      {ViewId::ContactEditor,
       [](app::App& a) {
         a.screen = Screen::Contacts;
         // The screen stays Contacts; the editor mode alone makes the difference between this view
         // and the plain list.
         a.address_book.editor_mode = app::EditorMode::Adding;
       }},
      {ViewId::ContactDeleteConfirm,
       [](app::App& a) {
         a.screen = Screen::Contacts;
         // The case adds no contact with this id: that an id is set is enough to select the
         // confirmation.
         a.address_book.deleting_id = 7;
       }},
      {ViewId::Keys, [](app::App& a) { a.screen = Screen::Keys; }},
      {ViewId::KeyCreate,
       [](app::App& a) {
         a.screen = Screen::Keys;
         a.slk_state.view = app::SlkView::Create;
       }},
      {ViewId::KeyDetails,
       [](app::App& a) {
         a.screen = Screen::Keys;
         a.slk_state.view = app::SlkView::Details;
       }},
      {ViewId::KeyConfirmDelete,
       [](app::App& a) {
         a.screen = Screen::Keys;
         a.slk_state.view = app::SlkView::ConfirmDelete;
       }},
      {ViewId::Dapps, [](app::App& a) { a.screen = Screen::DApps; }},
      {ViewId::DappPair,
       [](app::App& a) {
         a.screen = Screen::DApps;
         a.wc_state.popup = app::DappsPopup::Pair;
       }},
      {ViewId::DappPairingDetail,
       [](app::App& a) {
         a.screen = Screen::DApps;
         a.wc_state.popup = app::DappsPopup::PairingDetail;
       }},
      {ViewId::DappProposalDetail,
       [](app::App& a) {
         a.screen = Screen::DApps;
         a.wc_state.popup = app::DappsPopup::ProposalDetail;
       }},
      {ViewId::DappWalletSelect,
       [](app::App& a) {
         a.screen = Screen::DApps;
         a.wc_state.popup = app::DappsPopup::WalletSelect;
       }},
      {ViewId::DappSessionDetail,
       [](app::App& a) {
         a.screen = Screen::DApps;
         a.wc_state.popup = app::DappsPopup::SessionDetail;
       }},
      {ViewId::DappDisconnectConfirm,
       [](app::App& a) {
         a.screen = Screen::DApps;
         a.wc_state.popup = app::DappsPopup::DisconnectConfirm;
       }},
      {ViewId::Requests, [](app::App& a) { a.screen = Screen::Requests; }},
      {ViewId::RequestDetail,
       [](app::App& a) {
         a.screen = Screen::Requests;
         a.requests.popup = app::RequestsPopup::Detail;
       }},
      {ViewId::RequestDeleteConfirm,
       [](app::App& a) {
         a.screen = Screen::Requests;
         a.requests.popup = app::RequestsPopup::DeleteConfirm;
       }},
      {ViewId::RequestPassword,
       [](app::App& a) {
         a.screen = Screen::Requests;
         a.requests.popup = app::RequestsPopup::Password;
       }},
      {ViewId::RequestWalletChoice,
       [](app::App& a) {
         a.screen = Screen::Requests;
         a.requests.popup = app::RequestsPopup::WalletChoice;
       }},
      {ViewId::Logs, [](app::App& a) { a.screen = Screen::Logs; }},
      {ViewId::Settings, [](app::App& a) { a.screen = Screen::Settings; }},
      {ViewId::SettingsEdit,
       [](app::App& a) {
         a.screen = Screen::Settings;
         // An index being set is what separates this view from Settings, whose row sets only the
         // screen.
         a.settings_state.edited = 8;  // Devnet RPC
       }},
      {ViewId::ClosedNotice,
       [](app::App& a) {
         a.screen = Screen::Requests;
         // A popup is opened first so that the notice covers something other than the screen's own
         // view. The loop expects view_beneath to answer RequestDetail for this row, so the two
         // must be changed together.
         a.requests.popup = app::RequestsPopup::Detail;
         // The notice names the screen set above; naming another one would leave RequestDetail as
         // the current view.
         a.closed_notices.push_back({Screen::Requests, "Approved elsewhere", "The request no longer waits"});
       }},
  };
  return cases;
}

TEST(Views, EveryViewHasOneConsistentRecord) {
  // Stops the test at once on a mismatch, since the loop can vouch only for views that have a row.
  ASSERT_EQ(view_cases().size(), app::kViewCount);
  std::set<std::string_view> names;
  for (const auto& c : view_cases()) {
    // A new App for each row, so that a popup or notice opened by one case can't decide the view
    // of the next.
    app::App a;
    // Puts the focus on the content rather than the sidebar, so the hints and input mode asked for
    // below are those of the opened view.
    a.content_focus = true;
    c.open(a);
    const auto& r = app::view_record(c.id);
    EXPECT_EQ(app::current_view(a), c.id) << r.name;
    // insert reports false in second when the name is already in the set, which makes two records
    // with one name fail here.
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    // A popup lies over its own screen's view; a screen is its own. A
    // notice lies over whatever view its screen shows.
    const auto& under = app::view_record(r.under);
    // A view placed this way has no fixed screen to compare, so only what lies beneath it is
    // checked. The expected RequestDetail fits the ClosedNotice row; another view with this
    // placement would have to be opened over the same popup or get its own expectation.
    if (r.placement == app::Placement::OverView) {
      EXPECT_EQ(app::view_beneath(a), ViewId::RequestDetail) << r.name;
    } else {
      EXPECT_EQ(r.screen, a.screen) << r.name;
      // The view beneath must be its own base, so under is followed one step and no further. If
      // popup P named popup Q, and Q named screen W, this would compare W with Q and fail.
      EXPECT_EQ(under.under, r.under) << r.name;
      EXPECT_EQ(under.screen, r.screen) << r.name;
    }
    // Its drawer and key handler: a record without them does not build.
    EXPECT_TRUE(r.hints) << r.name;
    // The handlers work out from the App's state whether this is a root view; the answer has to
    // agree with the flag in the record.
    EXPECT_EQ(handlers::is_root_view(a), r.root) << r.name;
    // The status bar and the help say what the record says.
    EXPECT_TRUE(ui::status_hint_text(a).ends_with(r.hints(a))) << r.name;
    // A record may leave out its help and take that of the view beneath, which must then have one,
    // as the result is called right away.
    const auto section = (r.help ? r.help : under.help)(a);
    std::string help;
    // Joins the lines with newlines for a plain substring search, so a heading or entry text must
    // stand whole on one help line to be found.
    for (const auto& l : ui::help_lines(a)) help += l.plain() + "\n";
    EXPECT_NE(help.find(section.heading), std::string::npos) << r.name;
    for (const auto& e : section.entries) EXPECT_NE(help.find(e.text), std::string::npos) << r.name << " " << e.text;
    // Text fields take pasted text; other views ignore it.
    if (handlers::current_input_mode(a) == app::InputMode::TextEntry) {
      // Holds in one direction only: a view in text entry must take typed paste, while a Typed
      // record in another input mode isn't reported.
      EXPECT_EQ(r.paste, app::PasteTarget::Typed) << r.name;
    }
  }
}

// A notice shows over its own screen only, above the view that screen
// shows, and takes every key there (the sidebar's focus too): the status
// bar says its keys.
TEST(Views, ANoticeShowsOverItsOwnScreenAndTakesItsKeys) {
  app::App a;
  a.screen = Screen::Wallets;
  a.wallet_state.view = app::WalletView::Transfer;
  a.closed_notices.push_back({Screen::Wallets, "The network changed", "Nothing was sent", app::Clock::now()});
  EXPECT_EQ(app::current_view(a), ViewId::ClosedNotice);
  EXPECT_EQ(app::view_beneath(a), ViewId::Transfer);
  // The sidebar gets the focus before the hints are read and the key is sent, to prove that the
  // notice comes before it.
  a.content_focus = false;
  EXPECT_TRUE(ui::status_hint_text(a).ends_with("[Enter/Esc]Dismiss")) << ui::status_hint_text(a);
  handlers::dispatch_key(a, zazu_term::KeyEvent::named(zazu_term::KeyCode::Down));
  EXPECT_EQ(a.screen, Screen::Wallets) << "the sidebar got no key";
  // Down isn't among the dismiss keys, so the notice must still be in the list to be read at index
  // 0, now marked as having received a key.
  EXPECT_TRUE(a.closed_notices[0].took_keys);
  const std::string shown = screen_text(frame(a, 80, 24));
  // Searched with a space on each side, as the title is drawn, while the form beneath is looked
  // for by its bare name.
  EXPECT_NE(shown.find(" The network changed "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Transfer"), std::string::npos) << "the form beneath is drawn\n" << shown;
  // The notice is still listed; only the active screen changes, and that alone hides it.
  a.screen = Screen::Requests;
  EXPECT_EQ(app::current_view(a), ViewId::Requests);
}

TEST(Views, ThePaletteListsTheScreensOfTheTable) {
  app::App a;
  // Fills palette.commands, which the loop below reads by index.
  handlers::refresh_palette_commands(a);
  const auto screens = app::screen_views();
  // An assertion that ends the test, because the loop takes its bounds from this list.
  ASSERT_EQ(screens.size(), 8u);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& r = app::view_record(screens[i]);
    // The screens must be the first commands, in table order; whatever follows them in the palette
    // isn't looked at.
    EXPECT_EQ(a.palette.commands[i].label, r.palette_label);
    EXPECT_EQ(a.palette.commands[i].target, r.screen);
    // Ties the enum's numeric values to the table's order: the third screen listed must have the
    // value 2. Reordering one without the other fails here.
    EXPECT_EQ(static_cast<std::size_t>(r.screen), i);  // sidebar order
  }
}

}  // namespace
}  // namespace zazu_tui::testing
