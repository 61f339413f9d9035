// The Wallets screen's protection popups: the protection of a new wallet,
// its key file and password, the unlock and the shown secrets of an export,
// and the change of a wallet's protection.
#include "base/utf8.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "tui/ui/wallet.hpp"
#include "tui/ui/wallet_parts.hpp"

namespace zazu_tui::ui::wallet {

using app::WalletView;
using zazu_term::Alignment;
using zazu_term::Constraint;
using zazu_term::Direction;
using zazu_term::Paragraph;
using zazu_term::Wrap;
using zazu_wallet::keygen::DerivationType;
using namespace parts;

namespace {

// Draws the popups in which a wallet's protection is chosen, entered, unlocked or changed. Each
// one opens a box centred on the whole buffer, cuts the returned inside into bands and paints them
// top down from app.wallet_state. The app is const here, so key presses and step changes are
// handled elsewhere. The line built here names the wallet: with pending set it takes
// temp_wallet_name, and an unset name leaves just "Wallet: ". Otherwise it takes the selected
// wallet, and a null from selected() gives "Unknown".
Line wallet_line(const App& app, bool pending) {
  const auto c = colors_of(app.theme);
  std::string name;
  if (pending) {
    name = app.wallet_state.temp_wallet_name.value_or("");
  } else {
    const auto* w = selected(app);
    name = w ? w->name : std::string("Unknown");
  }
  return Line("Wallet: " + name, fg_bg(c.primary, c.bg));
}

}  // namespace

// The popup is placed from buf.area(), so the Rect the caller passes has no effect on it. The
// letters P, K and C are fixed text rather than key bindings, so a change of the keys has to be
// made here as well.
void draw_select_protection(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 55, 18), "Select Protection Level", PopupKind::Default, app.theme);
  // One height for each band drawn below, b[0] to b[6]; dropping a height would leave the last
  // index past the end of the vector.
  const auto b = bands(inner, {2, 2, 2, 2, 2, 3, 2});
  paragraph(Line("Choose wallet protection:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  paragraph(wallet_line(app, true), Style()).render(b[1], buf);
  paragraph(option(app, "[P]", " Password protected ", "(recommended)", fg_bg(c.success, c.bg)), Style())
      .render(b[2], buf);
  paragraph(option(app, "[K]", " Key file protected ", "(file or HTTPS URL)", fg_bg(c.primary, c.bg)), Style())
      .render(b[3], buf);
  paragraph(option(app, "[C]", " Cleartext ", "(NO PROTECTION - DANGER)", fg_bg(c.error, c.bg).bold()), Style())
      .render(b[4], buf);
  Paragraph warn;
  // Each line carries its own style, as this paragraph is built by hand to get the centring and
  // the word wrap.
  warn.text = {Line("Cleartext wallets store keys unprotected!", fg_bg(c.error, c.bg)),
               Line("Anyone with file access can steal your funds.", fg_bg(c.error, c.bg))};
  warn.alignment = Alignment::Center;
  warn.wrap = Wrap::Words;
  warn.render(b[5], buf);
  paragraph(Line("[Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[6], buf);
}

// Shows the path typed so far with a block cursor added at its end. The cursor is part of the
// drawn string only, and ws.input stays as it was.
void draw_key_file_path(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 60, 14), "Enter Key File Path", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 2, 3, 2, 2});
  paragraph(Line("Enter path to key file (local file or HTTPS URL):"), fg_bg(c.text, c.bg)).render(b[0], buf);
  paragraph(wallet_line(app, true), Style()).render(b[1], buf);
  field(ws.input.value() + "▌", "", fg_bg(c.success, c.bg), Style(), c.highlight).render(b[2], buf);
  paragraph(Line("File must be at least 8 bytes. Supports HTTPS URLs."), fg_bg(c.dim, c.bg)).render(b[3], buf);
  // Three texts compete for the last band: running work comes first, then a status message, then
  // the key hints. While dialog_busy is set, an older status stays hidden, and the hints return
  // once both are unset.
  if (ws.dialog_busy)
    paragraph(Line(*ws.dialog_busy), fg_bg(c.highlight, c.bg)).render(b[4], buf);
  else if (ws.status_message)
    paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[4], buf);
  else
    paragraph(Line("[Enter] Confirm  [" + key(app.config.keybindings.clipboard_paste) + "] Paste  [Esc] Cancel"),
              fg_bg(c.dim, c.bg))
        .render(b[4], buf);
}

namespace {

// Serves both password steps. The flag picks the title, the label, the secret that is shown and
// the hint line, so the two popups keep one layout.
void draw_password(Buffer& buf, const App& app, bool confirm) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 50, 12), confirm ? "Confirm Password" : "Set Encryption Password",
                 PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 3, 2, 2});
  paragraph(Line(confirm ? "Confirm password:" : "Enter password:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  render_password_field(confirm ? ws.password_confirm.view() : ws.password.view(),
                        confirm ? "Confirm Password" : "Password", app.theme)
      .render(b[1], buf);
  // The third band holds the length advice on the first entry and the status on the confirmation.
  // A status message set during the first entry is therefore not drawn by this popup. The advice
  // is text only; no length is checked here.
  if (!confirm)
    paragraph(Line("Use a strong password (8+ characters)"), fg_bg(c.dim, c.bg)).render(b[2], buf);
  else if (ws.status_message)
    paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  paragraph(Line(confirm ? "[Enter] Confirm  [Esc] Cancel" : "[Enter] Continue  [Esc] Cancel"), fg_bg(c.dim, c.bg))
      .render(b[3], buf);
}

}  // namespace

void draw_set_password(Buffer& buf, const App& app, Rect) { draw_password(buf, app, false); }
void draw_confirm_password(Buffer& buf, const App& app, Rect) { draw_password(buf, app, true); }

// Names the selected wallet, not a pending one, since what is unlocked already exists. The typed
// text comes from ws.password, the same field the set-password and current-password popups show.
void draw_unlock(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 50, 14), "Enter Password", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 2, 3, 2, 2});
  paragraph(wallet_line(app, false), Style()).render(b[0], buf);
  paragraph(Line("Enter password to unlock wallet:"), fg_bg(c.text, c.bg)).render(b[1], buf);
  render_password_field(ws.password.view(), "Password", app.theme).render(b[2], buf);
  // The band keeps its height when there is no status, so the hint line below stays in place as
  // messages come and go.
  if (ws.status_message) paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[3], buf);
  paragraph(Line("[Enter] Unlock  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

// Shows the exported seed phrase and private key. Each is optional and checked on its own, so one
// may be shown while the other still reads "Decryption required...".
void draw_show_seed(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 80, 24), "Private Data - KEEP SECRET!", PopupKind::Error, app.theme);
  const auto b = bands(inner, {2, 2, 8, 5, 2});
  paragraph(Line("Write this down and store safely! Select text with mouse to copy."), fg_bg(c.error, c.bg))
      .render(b[0], buf);
  paragraph(wallet_line(app, false), Style()).render(b[1], buf);
  // A view into the exported secret, or into a literal when there is none; both outlive this
  // call's use of it. The placeholder goes through the same splitting as a real phrase and comes
  // out as two words.
  const std::string_view phrase = ws.exported_seed_phrase ? ws.exported_seed_phrase->view() : "Decryption required...";
  std::vector<std::string> words;
  // Splits on runs of spaces, tabs and line ends. For "ab  cd" the first pass takes 0 to 2, the
  // second skips to 4 and takes "cd". With trailing blanks pos reaches the end, end equals pos and
  // no empty word is added. Setting pos to end moves the loop on.
  for (std::size_t pos = 0; pos < phrase.size();) {
    while (pos < phrase.size() && (phrase[pos] == ' ' || phrase[pos] == '\t' || phrase[pos] == '\n' || phrase[pos] == '\r')) ++pos;
    std::size_t end = pos;
    while (end < phrase.size() && !(phrase[end] == ' ' || phrase[end] == '\t' || phrase[end] == '\n' || phrase[end] == '\r')) ++end;
    if (end > pos) words.emplace_back(phrase.substr(pos, end - pos));
    pos = end;
  }
  // Words are numbered before they are grouped, so the numbers run on across the lines. In groups
  // of four, 12 words need three lines and 24 need six.
  const auto lines = group_seed_words(number_seed_words(words), 4);
  Paragraph seed;
  for (const auto& l : lines) seed.text.emplace_back(l);
  seed.style = fg_bg(c.highlight, c.bg);
  seed.wrap = Wrap::Words;
  seed.block = titled_block("Seed Phrase (12/24 words)", fg_bg(c.text, c.bg));
  seed.render(b[2], buf);
  // The drawn copies go with the frame; the buffer cells are overwritten next turn.
  for (auto& w : words) zazu_base::secure_zero(w.data(), w.size());
  // Both branches are made std::string because a conditional needs one common type, and the text
  // is then owned by the line rather than borrowed.
  Paragraph pk = paragraph(Line(ws.exported_private_key ? std::string(ws.exported_private_key->view())
                                                        : std::string("Decryption required...")),
                           fg_bg(c.accent, c.bg), Alignment::Left);
  pk.wrap = Wrap::WordsTrim;
  pk.block = titled_block("Private Key (Base58)", fg_bg(c.text, c.bg));
  pk.render(b[3], buf);
  paragraph(Line("[Esc] Close (clear from memory)"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

// First step of a protection change. It reads ws.password, while the new password has fields of
// its own, so the old and the new one are held apart.
void draw_protection_current(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 50, 12), "Change Protection - Enter Current Password",
                                PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 3, 2, 2});
  paragraph(Line("Enter your current password to decrypt wallet:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  render_password_field(ws.password.view(), "Password", app.theme).render(b[1], buf);
  if (ws.status_message) paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  paragraph(Line("[Enter] Verify  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[3], buf);
}

// The cursor lives in protection_select_index, which this popup only reads. An index above 2 would
// highlight no row.
void draw_protection_select(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 50, 14), "Change Protection - Select New Level",
                                PopupKind::Default, app.theme);
  const auto b = bands(inner, {2, 3, 3, 3, 2});
  paragraph(Line("Select new protection level:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  // The order is the meaning of the index: 0 is cleartext, 1 is password, 2 is key file. Code that
  // acts on protection_select_index must use the same order.
  const char* options[] = {"[Cleartext] - No password (convenient but insecure)",
                           "[Password] - Encrypt with password (recommended)",
                           "[KeyFile] - Encrypt with file/URL contents"};
  // Option i goes to band 1 + i, so the three fill b[1] to b[3], between the heading in b[0] and
  // the hints in b[4].
  for (std::size_t i = 0; i < 3; ++i) {
    // Unselected rows get two spaces in place of the arrow and its space, which keeps the option
    // texts lined up as the highlight moves.
    const bool hl = ws.protection_select_index == i;
    paragraph(
        Line(std::string(hl ? "▶ " : "  ") + options[i], hl ? fg_bg(c.highlight, c.bg).bold() : fg_bg(c.text, c.bg)),
        Style(), Alignment::Left)
        .render(b[1 + i], buf);
  }
  paragraph(Line("[↑/↓] Navigate  [Enter] Select  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

void draw_protection_new(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 50, 14), "Change Protection - Set New Password",
                                PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 3, 3, 2, 2});
  paragraph(Line("Enter new password (minimum 8 characters):"), fg_bg(c.text, c.bg)).render(b[0], buf);
  // Both fields are built alike, then the one without the focus has its text replaced by "> " and
  // a row of asterisks with no cursor: a size of 5 gives "> *****". The replacement must come
  // before the render calls.
  auto f1 = render_password_field(ws.protection_new_password.view(), "New Password", app.theme);
  auto f2 = render_password_field(ws.protection_new_password_confirm.view(), "Confirm New Password", app.theme);
  // The field that takes the typing has the cursor.
  if (ws.protection_confirm_focus) f1.text = {Line("> " + std::string(ws.protection_new_password.size(), '*'))};
  else f2.text = {Line("> " + std::string(ws.protection_new_password_confirm.size(), '*'))};
  f1.render(b[1], buf);
  f2.render(b[2], buf);
  if (ws.status_message) paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[3], buf);
  paragraph(Line("[Tab] Switch Field  [Enter] Confirm  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

// Reads protection_key_file_input, not the ws.input used for a new wallet's key file, so the two
// flows keep separate paths. The leading "> " and the trailing "_" are drawn only and are no part
// of the path.
void draw_protection_key_file(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 60, 12), "Change Protection - Enter KeyFile Path",
                                PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 3, 2, 2});
  paragraph(Line("Enter local file path or HTTPS URL:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  field("> " + ws.protection_key_file_input.value() + "_", "KeyFile Path", fg_bg(c.highlight, c.bg), fg_bg(c.text, c.bg),
        std::nullopt)
      .render(b[1], buf);
  // Running work hides a status message here too, but the key hints have their own band and stay
  // visible. With neither set the band is left blank.
  if (ws.dialog_busy)
    paragraph(Line(*ws.dialog_busy), fg_bg(c.highlight, c.bg)).render(b[2], buf);
  else if (ws.status_message)
    paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  paragraph(Line("[Enter] Validate & Apply  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[3], buf);
}

}  // namespace zazu_tui::ui::wallet
