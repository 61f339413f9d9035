// The bottom strip: key hints of the current screen, or how many agent
// requests wait for a decision.
#include <algorithm>

#include "tui/app/services.hpp"
#include "tui/ui/ui.hpp"

namespace zazu_tui::ui {

using app::Screen;
using app::WalletView;

namespace {

std::string k(const zazu_config::KeyCombo& c) { return zazu_config::keybindings::to_string(c); }

std::string wallet_hints(const App& app, const std::string& nav) {
  const auto& kb = app.config.keybindings;
  switch (app.wallet_state.view) {
    case WalletView::List:
      return "[" + k(kb.wallet_create) + "]New [" + k(kb.wallet_import) + "]Import [" + k(kb.wallet_receive) +
             "]Recv [" + k(kb.wallet_transfer) + "]Xfer [" + k(kb.wallet_swap) + "]Swap [" +
             k(kb.wallet_refresh_balance) + "]Bal [" + k(kb.wallet_show_seed) + "]Export [" + k(kb.wallet_rename) +
             "]Rename [" + k(kb.wallet_pin) + "]Pin [" + k(kb.wallet_delete) + "]Del";
    case WalletView::SelectChainNetwork:
    case WalletView::SelectDerivation:
    case WalletView::SelectProtection:
    case WalletView::ChangeProtectionSelect:
    case WalletView::ImportSelectCandidate:
      return nav + "Select [Enter]Confirm [Esc]Cancel";
    case WalletView::Create: return "[Enter]Create [Esc]Cancel";
    case WalletView::Import: return nav + "Select [Enter]Import [Esc]Cancel";
    case WalletView::ImportSeed:
    case WalletView::ImportPrivateKey:
    case WalletView::EnterKeyFilePath:
    case WalletView::SetPassword:
    case WalletView::ConfirmPassword:
    case WalletView::EnterPassword:
    case WalletView::TransferPassword:
    case WalletView::ChangeProtectionCurrentPassword:
    case WalletView::ChangeProtectionNewPassword:
    case WalletView::ChangeProtectionKeyFile:
    case WalletView::ImportManualAccountIndex:
    case WalletView::TokenTransferPassword:
    case WalletView::CloseTokensPassword:
    case WalletView::SwapPassword:
      return "[Enter]Submit [Esc]Cancel";
    case WalletView::ShowSeed:
    case WalletView::Receive:
      return "[" + k(kb.clipboard_copy) + "]Copy [Esc]Back";
    case WalletView::Details:
      return nav + "Navigate [Enter]Edit [" + k(kb.wallet_receive) + "]Recv [" + k(kb.wallet_refresh_balance) +
             "]Bal [" + k(kb.wallet_transfer) + "]Xfer [Esc]Back";
    case WalletView::Transfer:
    case WalletView::TokenTransfer:
      return "[Tab]Next field [Enter]Send [Esc]Cancel";
    case WalletView::TransferConfirm:
    case WalletView::DeleteConfirm:
    case WalletView::TokenTransferConfirm:
    case WalletView::CloseEmptyTokens:
    case WalletView::SwapQuote:
      return "[" + k(kb.approve) + "]Confirm [Esc]Cancel";
    case WalletView::Airdrop: return "[Enter]Airdrop [Esc]Cancel";
    case WalletView::ImportCheckingBalances: return "Checking balances... [Esc]Cancel";
    case WalletView::Rename: return "[Enter]Save [Esc]Cancel";
    case WalletView::TokenDetails:
      return "[" + k(kb.wallet_transfer) + "]Xfer [" + k(kb.wallet_delete) + "]Close [Esc]Back";
    case WalletView::History: return nav + "Scroll [" + k(kb.clipboard_copy) + "]Explorer [Esc]Back";
    case WalletView::Swap: return "[←→]Select [Tab]Next [m]Max [Enter]Quote [Esc]Cancel";
  }
  return "";
}

std::string screen_hints(const App& app) {
  const auto& kb = app.config.keybindings;
  const std::string nav = app.config.settings.vim_mode ? "[↑↓/jk]" : "[↑↓]";
  switch (app.screen) {
    case Screen::Dashboard:
      return "[" + k(kb.toggle_balance_visibility) + "]Hide/Show Balance [" + k(kb.quit) + "]Quit";
    case Screen::Wallets: return wallet_hints(app, nav);
    case Screen::Contacts:
      if (app.address_book.editor_mode != app::EditorMode::Closed) return "[Tab]Next field [Enter]Save [Esc]Cancel";
      return "[" + k(kb.wallet_create) + "]New [Enter]Edit [" + k(kb.wallet_delete) + "]Delete [" +
             k(kb.clipboard_copy) + "]Copy";
    case Screen::Keys:
      switch (app.slk_state.view) {
        case app::SlkView::List:
          return "[" + k(kb.wallet_create) + "]New [Enter]Details [" + k(kb.clipboard_copy) + "]Copy [" +
                 k(kb.wallet_delete) + "]Delete";
        case app::SlkView::Create: return "[Tab]Next [Enter]Submit [Esc]Cancel";
        case app::SlkView::Details: return "[r]Revoke [" + k(kb.clipboard_copy) + "]Explorer [Esc]Back";
        default: return "[" + k(kb.approve) + "]Confirm [Esc]Cancel";
      }
    case Screen::DApps:
      switch (app.wc_state.popup) {
        case app::DappsPopup::None:
          return "[" + k(kb.dapp_pair) + "]Pair [Enter]Details [" + k(kb.dapp_disconnect) + "]Disconnect";
        case app::DappsPopup::Pair: return "[Ctrl+V]Paste URI [Enter]Connect [Esc]Cancel";
        case app::DappsPopup::PairingDetail: return "[Esc]Back";
        case app::DappsPopup::ProposalDetail:
          return "[" + k(kb.approve) + "]Approve [" + k(kb.deny) + "]Reject [Esc]Back";
        case app::DappsPopup::WalletSelect: return nav + "Select [Enter]Confirm [Esc]Cancel";
        case app::DappsPopup::SessionDetail: return "[" + k(kb.dapp_disconnect) + "]Disconnect [Esc]Back";
        default: return "[" + k(kb.approve) + "]Confirm [Esc]Cancel";
      }
    case Screen::Requests:
      switch (app.requests.popup) {
        case app::RequestsPopup::Closed:
          return "[Enter]Details [" + k(kb.approve) + "]Approve [" + k(kb.deny) + "]Deny [" + k(kb.delete_request) +
                 "]Delete";
        case app::RequestsPopup::Detail:
          return "[" + k(kb.approve) + "]Approve [" + k(kb.deny) + "]Deny [e]Explorer [Esc]Back";
        case app::RequestsPopup::DeleteConfirm: return "[" + k(kb.approve) + "]Confirm [Esc]Cancel";
      }
      return "";
    case Screen::Logs:
      return nav + "Scroll [G]End [" + k(kb.toggle_follow) + "]Follow [" + k(kb.clipboard_copy) + "]Copy";
    case Screen::Settings: return nav + "Navigate [Enter]Edit";
  }
  return "";
}

}  // namespace

std::string status_hint_text(const App& app) {
  const auto& kb = app.config.keybindings;
  const std::size_t pending = app.requests.pending_count;
  if (pending > 0)
    return " " + std::to_string(pending) + " pending request" + (pending == 1 ? "" : "s") + " - [Space/" +
           k(kb.toggle_palette) + "] Cmd to review ";
  return "[Space/" + k(kb.toggle_palette) + "]Cmd [" + k(kb.toggle_sidebar) + "]Focus Sidebar [" +
         k(kb.collapse_sidebar) + "]Toggle Sidebar [" + k(kb.show_help) + "]Help " + screen_hints(app);
}

void draw_status_bar(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  Block b = Block::bordered();
  b.style = panel(t);
  b.render(area, buf);
  const std::string text = status_hint_text(app);
  Line line;
  if (app.requests.pending_count > 0) {
    line = Line(text, fg_bg(t.notice_fg, t.notice_bg).bold());
  } else {
    // Each "[...]" run is a key, bold in yellow; the text between is plain.
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto open = text.find('[', pos);
      if (open == std::string::npos) {
        line.spans.emplace_back(text.substr(pos), fg(t.text));
        break;
      }
      if (open > pos) line.spans.emplace_back(text.substr(pos, open - pos), fg(t.text));
      const auto close = text.find(']', open);
      const std::size_t end = close == std::string::npos ? text.size() : close + 1;
      line.spans.emplace_back(text.substr(open, end - open), fg(t.yellow).bold());
      pos = end;
    }
  }
  zazu_term::Paragraph p;
  p.text = {std::move(line)};
  p.style = panel(t);
  p.alignment = zazu_term::Alignment::Right;
  p.render(b.inner(area), buf);
  // On the left: a refused key's note, the daemon's state while the link is
  // down, and what runs in the background.
  const Line left = status_left_line(app);
  if (!left.spans.empty()) {
    zazu_term::Paragraph lp;
    lp.text = {left};
    lp.style = panel(t);
    const Rect inner = b.inner(area);
    const std::uint16_t w = static_cast<std::uint16_t>(std::min<std::size_t>(inner.width, left.width() + 1));
    lp.render(Rect{inner.x, inner.y, w, inner.height}, buf);
  }
}

Line status_left_line(const App& app) {
  const Theme& t = app.theme;
  Line line;
  auto add = [&line](std::string text, Style style) {
    if (!line.spans.empty()) line.spans.emplace_back("  ");
    line.spans.emplace_back(std::move(text), style);
  };
  if (app.notice) add(*app.notice, fg(t.yellow).bold());
  switch (app.daemon.state) {
    case app::LinkState::Connected: break;
    case app::LinkState::Reconnecting:
      add("Daemon: reconnecting (attempt " + std::to_string(app.daemon.attempt + 1) + ")", fg(t.yellow).bold());
      break;
    case app::LinkState::Gone: add("Daemon: not running - retrying", fg(t.red).bold()); break;
  }
  const auto busy = app::busy_texts(app);
  if (!busy.empty()) {
    std::string text = std::string(app.spinner.glyph()) + " " + busy.front();
    if (busy.size() > 1) text += " (+" + std::to_string(busy.size() - 1) + ")";
    add(std::move(text), fg(t.sapphire));
  }
  return line;
}

}  // namespace zazu_tui::ui
