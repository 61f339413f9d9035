// The popups that move money: SOL and token transfers with their review and
// password steps, the airdrop request, the closing of empty token accounts,
// and the swap form, its quote and its password. The reviews show the
// reviewed record (what will be sent), never the fields being edited.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.hpp"
#include "config/keybindings.hpp"
#include "config/wallet.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/money.hpp"
#include "tui/ui/money.hpp"
#include "wallet/swap/clients.hpp"

namespace zazu_tui::ui {

// The helpers live in a namespace of their own: the drawing files are
// compiled together.
namespace money_draw {
namespace {

using app::WalletView;
using zazu_term::Alignment;
using zazu_term::Constraint;
using zazu_term::Direction;
using zazu_term::Paragraph;
using zazu_term::Wrap;

// The colour roles by what these popups use them for.
struct Roles {
  Color bg, surface, surface_alt, text, text_dim, text_muted, primary, highlight, success, error, selection_fg,
      selection_bg;
  // Built anew from the theme inside the functions that draw with it, not kept between frames, so
  // a changed theme shows at the next draw.
  explicit Roles(const Theme& t)
      : bg(t.base), surface(t.surface0), surface_alt(t.surface1), text(t.text), text_dim(t.overlay0),
        text_muted(t.subtext0), primary(t.sapphire), highlight(t.yellow), success(t.green), error(t.red),
        selection_fg(t.selection_fg), selection_bg(t.selection_bg) {}
};

// The wallet the airdrop and the token details are for: the selected one.
// A transfer or swap dialog names the wallet it was opened for.
const zazu_wallet::Wallet* wallet_of(const App& app) { return handlers::selected_wallet(app); }

// Wrapping is off unless the caller asks for it. A text of unknown length, such as a status
// message, has to pass a wrap mode and an area with rows to wrap into.
void text_row(Buffer& buf, Rect area, std::string text, Style style, Alignment align = Alignment::Center,
              Wrap wrap = Wrap::None) {
  paragraph(Line(std::move(text)), style, align, wrap).render(area, buf);
}

// A bordered input field: "> " text, and the cursor mark when focused.
void input_field(Buffer& buf, Rect area, const Roles& r, std::string_view title, std::string text, bool focused) {
  Block b = titled_block(title, fg_bg(r.text, r.bg));
  // Focus shows here only as the border colour. The "> " prompt and the "_" mark are already part
  // of the text the caller passes, so a new caller has to add both itself.
  b.border_style = fg(focused ? r.primary : r.text_dim);
  Paragraph p;
  p.text = {Line(std::move(text))};
  p.style = fg_bg(r.highlight, r.bg);
  p.block = b;
  p.render(area, buf);
}

// The busy line of a popup whose command is on its way.
std::string busy_text(const App& app, std::string_view what) { return std::string(app.spinner.glyph()) + " " + std::string(what); }

// A popup's key row: the spinner and `what` while its command is on its way
// (`busy`), else the key `hint`.
void busy_or_hint_row(Buffer& buf, Rect area, const App& app, const Roles& r, bool busy, std::string_view what,
                      std::string hint) {
  if (busy) {
    text_row(buf, area, busy_text(app, what), fg_bg(r.highlight, r.bg));
  } else {
    text_row(buf, area, std::move(hint), fg_bg(r.text_dim, r.bg));
  }
}

// A null wallet reads as SOL, so callers can pass a failed lookup straight in. The switch has no
// default, which lets a compiler warn when a network is added without a unit; the last return
// covers a value outside the enumerators.
std::string unit_of(const zazu_wallet::Wallet* w) {
  if (!w) return "SOL";
  switch (w->network) {
    case zazu_wallet::Network::Solana: return "SOL";
    case zazu_wallet::Network::Bitcoin: return "BTC";
    case zazu_wallet::Network::Ethereum: return "ETH";
  }
  return "SOL";
}

// The name used beside amounts: the symbol when the token has one, else its shortened mint, and
// the plain word "Token" when there is no token at all.
std::string token_label(const std::optional<zazu_wallet::TokenBalance>& t) {
  if (!t) return "Token";
  return t->symbol ? *t->symbol : t->short_mint();
}

void status_row(Buffer& buf, Rect area, const App& app, const Roles& r) {
  // Wrapped over its rows: a refusal is read whole.
  if (app.wallet_state.status_message)
    text_row(buf, area, *app.wallet_state.status_message, fg_bg(r.error, r.bg), Alignment::Center, Wrap::WordsTrim);
}

// Rows a message takes wrapped in a popup `width_percent` of the frame wide
// (its border and one blank each side off): a refusal is shown whole.
std::uint16_t message_rows(const std::optional<std::string>& text, Rect frame, std::uint16_t width_percent) {
  if (!text) return 0;
  // A frame 100 columns wide at 60 percent gives 60, and 56 are left for text once border and
  // blanks are off. A width of 4 or less is measured as one column, since the unsigned subtraction
  // would wrap round to a huge number.
  const std::size_t width = std::uint32_t{frame.width} * width_percent / 100;
  const auto rows = zazu_term::wrap_line(Line(*text), width > 4 ? width - 4 : 1, true).size();
  // Limited to the frame's height, which also makes the narrowing to 16 bits lossless.
  return static_cast<std::uint16_t>(std::min<std::size_t>(rows, frame.height));
}

std::string key_text(const zazu_config::KeyCombo& c) { return zazu_config::keybindings::to_string(c); }

// A review popup: its lines (each wrapped whole, a long address broken
// where it must) with a blank row between them while the frame has room,
// then the key hint. The popup is as high as the lines need and as wide as
// 60% of the frame, or up to 64 columns on a narrow one. A frame too small
// for all of it shows a note instead of a review cut short: true when the
// whole review is on screen (the confirmation keys read it).
bool review_popup(Buffer& buf, const App& app, Rect frame, std::string_view title, PopupKind kind,
                  const std::vector<Line>& lines, Line hint) {
  const Roles r(app.theme);
  // A frame of 200 columns gives 120, one of 90 gives 64 because 60 percent would be just 54, and
  // one of 50 gives all its 50. The outer minimum keeps the popup from being wider than the frame.
  const auto width = static_cast<std::uint16_t>(
      std::min<std::uint32_t>(frame.width, std::max<std::uint32_t>(std::uint32_t{frame.width} * 60 / 100, 64)));
  // The four columns are the two of the border and the two left blank when the text is drawn at
  // the end of this function. Both places must agree: text drawn narrower than it was measured
  // would need more rows than the popup has, and its end would be lost.
  const std::size_t text_width = width > 4 ? width - 4u : 1u;
  // A line without spans is counted as one row without asking the wrapper. The others are wrapped
  // here just to count their rows, and wrapped again by the paragraph when it draws.
  const auto rows_of = [&](const Line& l) { return l.spans.empty() ? std::size_t{1} : zazu_term::wrap_line(l, text_width, true).size(); };
  std::size_t rows = rows_of(hint);
  for (const auto& l : lines) rows += rows_of(l);
  // Blank rows between the lines, and before the hint: all of them, or none.
  const bool gaps = rows + lines.size() + 2 <= frame.height;
  if (gaps) rows += lines.size();
  // The clamp comes before the narrowing to 16 bits. Without it a very long review could wrap
  // round to a small height and pass the test below as if it fitted.
  const auto height = static_cast<std::uint16_t>(std::min<std::size_t>(rows + 2, 65535));
  // Centres a box and cuts it to the frame. The minimum is taken before the subtraction, so a box
  // larger than the frame starts at its edge instead of at a wrapped offset. A width of 60 in a
  // frame of 100 starts 20 columns in.
  const auto place = [&](std::uint16_t w, std::uint16_t h) {
    return Rect{static_cast<std::uint16_t>(frame.x + (frame.width - std::min(w, frame.width)) / 2),
                static_cast<std::uint16_t>(frame.y + (frame.height - std::min(h, frame.height)) / 2), std::min(w, frame.width),
                std::min(h, frame.height)};
  };
  // Height is the usual reason to refuse. The width test catches frames under 20 columns, where
  // fewer than 16 are left for text and an address would break into scraps. The note then fills
  // the height of the frame, and the false result tells the caller that the details were not
  // shown.
  if (height > frame.height || text_width < 16) {
    const Rect inner = open_popup(buf, place(width, frame.height), title, PopupKind::Warning, app.theme);
    Paragraph p;
    p.text = {Line("The window is too small to show this review whole: enlarge it to confirm. [Esc] Cancel",
                   fg(r.highlight).bold())};
    p.style = fg_bg(r.text, r.bg);
    p.alignment = Alignment::Center;
    p.wrap = Wrap::WordsTrim;
    p.render(inner, buf);
    return false;
  }
  const Rect inner = open_popup(buf, place(width, height), title, kind, app.theme);
  Paragraph p;
  for (const auto& l : lines) {
    p.text.push_back(l);
    // These blanks have to match the count added to the rows above, one for each line and none
    // after the hint.
    if (gaps) p.text.emplace_back();
  }
  p.text.push_back(std::move(hint));
  p.style = fg_bg(r.text, r.bg);
  p.alignment = Alignment::Center;
  p.wrap = Wrap::WordsTrim;
  // One column is left blank on each side inside the border, which makes the drawn width equal to
  // the measured one. The check on the inner width keeps the subtraction from wrapping round.
  p.render(Rect{static_cast<std::uint16_t>(inner.x + 1), inner.y, static_cast<std::uint16_t>(inner.width >= 2 ? inner.width - 2 : 0),
                inner.height},
           buf);
  return true;
}

// A review's key row: the spinner and `what` while its command is on its
// way (`busy`), else the key `hint`.
Line hint_line(const App& app, const Roles& r, bool busy, std::string_view what, std::string hint) {
  if (busy) return Line(busy_text(app, what), fg_bg(r.highlight, r.bg));
  return Line(std::move(hint), fg_bg(r.text_dim, r.bg));
}

}  // namespace
}  // namespace money_draw

// Builds rows for the first five contacts; the popup that shows them sizes itself for the same
// five, so the two limits must change together. The highlight is an index into the contacts, and
// one past the fifth marks no row. Its colours are set on the span, with the row's own style left
// empty.
std::vector<zazu_term::ListItem> recipient_suggestion_rows(const std::vector<zazu_db::AddressBookRow>& contacts,
                                                           std::size_t highlighted, const Theme& theme) {
  using namespace money_draw;
  const Roles r(theme);
  std::vector<zazu_term::ListItem> items;
  for (std::size_t i = 0; i < contacts.size() && i < 5; ++i) {
    const auto& c = contacts[i];
    const std::string text = c.name + " (" + shorten_middle(c.address, 12, 6, 4, "..") + ")";
    const Style s = i == highlighted ? fg_bg(r.success, r.surface_alt).bold() : fg_bg(r.text, r.surface);
    items.push_back({Line(std::vector<Span>{Span(text, s)}), Style{}});
  }
  return items;
}

// Builds rows for the first six hits, the number the swap form sizes its list for. Here the
// highlight is the style of the whole row, because the spans carry different foreground colours
// for symbol, mint and name and set no background of their own.
std::vector<zazu_term::ListItem> token_search_rows(const std::vector<zazu_wallet::swap::TokenSearchResult>& results,
                                                   std::size_t highlighted, const Theme& theme) {
  using namespace money_draw;
  const Roles r(theme);
  std::vector<zazu_term::ListItem> items;
  for (std::size_t i = 0; i < results.size() && i < 6; ++i) {
    const auto& t = results[i];
    std::vector<Span> spans;
    // Padding the symbol to 8 columns lines the mints up under each other as long as the symbols
    // are no longer than that.
    spans.emplace_back(pad_right(t.symbol, 8), fg(r.primary).bold());
    spans.emplace_back(shorten_middle(t.mint, 12, 6, 4, ".."), fg(r.text_dim));
    if (!t.name.empty()) spans.emplace_back(" (" + t.name + ")", fg(r.text_muted));
    const Style row = i == highlighted ? fg_bg(r.selection_fg, r.selection_bg) : Style{}.with_bg(r.bg);
    items.push_back({Line(std::move(spans)), row});
  }
  return items;
}

// ---------------------------------------------------------------- SOL transfer

namespace {

// The contacts the recipient field suggests, below the field (`field`) and
// over the fields under it, so that they can be read; within the popup.
void draw_recipient_suggestions(Buffer& buf, const App& app, Rect field, Rect popup) {
  using namespace money_draw;
  // This clears the area it covers, so the caller must draw it after the fields of the form; drawn
  // earlier, it would be painted over by them.
  const auto& f = app.money.transfer;
  if (!f.suggestions_shown) return;
  const Roles r(app.theme);
  const std::uint16_t y = field.bottom();
  // The comparison comes first because the coordinates are unsigned: a field that ends at or below
  // the popup's bottom leaves no room, not a wrapped and very large one.
  const std::uint16_t room = popup.bottom() > y ? static_cast<std::uint16_t>(popup.bottom() - y) : 0;
  // The two extra rows are the border. Three contacts ask for 5 rows and eight ask for 7, as five
  // are shown at most; either is cut to the room left in the popup.
  const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(std::min<std::size_t>(f.suggestions.size(), 5) + 2, room));
  const Rect list_area{field.x, y, field.width, h};
  zazu_term::clear(list_area, buf);
  zazu_term::List list;
  list.items = recipient_suggestion_rows(f.suggestions, f.suggestion, app.theme);
  Block b = Block::bordered();
  b.style = Style{}.with_bg(r.surface);
  b.border_style = fg(r.text_dim);
  list.block = b;
  list.render(list_area, buf);
}

// The recipient of a review: the whole address, over as many rows as it
// needs (a shortened one could hide a look-alike), and the contact it was
// typed as.
void recipient_lines(std::vector<Line>& lines, const app::ReviewedTransfer& t, const money_draw::Roles& r) {
  lines.emplace_back("To: " + t.recipient, fg_bg(r.text, r.bg));
  if (t.contact) lines.emplace_back("Contact: " + *t.contact, fg_bg(r.text_dim, r.bg));
}

// The warning of a recipient no key controls.
Line off_curve_line(const money_draw::Roles& r) { return Line(std::string(app::kOffCurveWarning), fg_bg(r.error, r.bg).bold()); }

// A review's hint: an off-curve recipient asks for one more confirmation.
std::string review_hint(const app::TransferForm& f, const std::string& confirm, const std::string& cancel) {
  if (f.reviewed && f.reviewed->off_curve)
    return (f.off_curve_accepted ? confirm + ": send anyway" : confirm + ": I understand") + "  " + cancel;
  return confirm + "  " + cancel;
}

}  // namespace

// Draws the SOL form from the fields being edited, in six stacked rows: wallet, balance,
// recipient, amount, status and keys. Nothing is validated here; a refusal arrives as the status
// message. A dialog whose wallet can't be found still draws, with "Unknown" as its name and the
// balance marked as not read.
void draw_transfer(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  const auto& f = app.money.transfer;
  const auto* w = handlers::transfer_wallet(app);
  const Rect popup = centered_popup(frame, 60, 18);
  const Rect inner = open_popup(buf, popup, "Transfer Funds", PopupKind::Success, app.theme);
  const auto rows = zazu_term::split(inner, Direction::Vertical,
                                     {Constraint::length(2), Constraint::length(2), Constraint::length(3),
                                      Constraint::length(3), Constraint::length(2), Constraint::length(2)});
  text_row(buf, rows[0], "From: " + (w ? w->name : std::string("Unknown")), fg_bg(r.primary, r.bg));
  const std::string balance = w ? shown_balance(app, *w, BalanceForm::Full) : std::string(kNotRead);
  text_row(buf, rows[1], "Balance: " + balance, fg_bg(r.text_dim, r.bg));
  // Both fields take their focus from the same flag, here negated, so exactly one of them has the
  // cursor mark and the bright border.
  input_field(buf, rows[2], r, "Recipient Address", "> " + f.recipient.value() + (f.amount_focus ? "" : "_"),
              !f.amount_focus);
  const std::string unit = unit_of(w);
  input_field(buf, rows[3], r, "Amount", "> " + f.amount.value() + " " + unit + (f.amount_focus ? "_" : ""),
              f.amount_focus);
  // While the maximum is being worked out, its busy line takes the place of the status message,
  // which comes back afterwards if it is still set.
  if (f.max_busy) {
    text_row(buf, rows[4], busy_text(app, "Calculating max amount..."), fg_bg(r.highlight, r.bg));
  } else {
    status_row(buf, rows[4], app, r);
  }
  text_row(buf, rows[5], "[Tab] Switch field  [Enter] Continue  [Esc] Cancel", fg_bg(r.text_dim, r.bg));
  // Last on purpose, as the list lies over the amount, status and key rows drawn above.
  draw_recipient_suggestions(buf, app, rows[2], popup);
}

// Draws the review of a SOL transfer by collecting its lines and handing them to the review popup,
// which measures and places them. Wallet name, recipient, amount and network come from the
// reviewed record, so later edits of the form do not change what is read here.
void draw_transfer_confirm(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  const auto& f = app.money.transfer;
  const auto& kb = app.config.keybindings;
  std::vector<Line> lines{Line("Review transaction details before confirming:", fg_bg(r.text, r.bg))};
  if (f.reviewed) {
    const auto& t = *f.reviewed;
    // Looked up by the id in the record, not by the current selection, which may have moved on.
    // The lookup supplies the short address, and a wallet no longer in the list shows "?" there
    // while its name still comes from the record.
    const auto* w = app.wallet_state.find(t.wallet_id);
    lines.emplace_back("From: " + t.wallet_name + " (" + (w ? w->short_address() : std::string("?")) + ")", fg_bg(r.text, r.bg));
    recipient_lines(lines, t, r);
    lines.emplace_back("Amount: " + t.amount + " " + unit_of(w), fg_bg(r.highlight, r.bg).bold());
    lines.emplace_back("Network: " + handlers::reviewed_network_text(t.network), fg_bg(r.primary, r.bg));
    lines.emplace_back("The network fee (about 0.000005 SOL) comes on top", fg_bg(r.text_dim, r.bg));
    if (t.off_curve) lines.push_back(off_curve_line(r));
  }
  // Stored again at every draw because the answer depends on the frame: shrinking the window can
  // turn it false and enlarging it can turn it true. It is written through a const App, so the
  // field has to stay mutable.
  app.money.review_whole = review_popup(
      buf, app, frame, "Confirm Transfer", PopupKind::Warning, lines,
      hint_line(app, r, f.submitting, "Submitting transaction...",
                  review_hint(f, "[" + key_text(kb.approve) + "] Confirm", "[" + key_text(kb.deny) + "/Esc] Cancel")));
}

namespace money_draw {
namespace {

// The password step shared by transfers, the closing of accounts and swaps. The caller gives the
// layout, and it must have at least four parts, as rows 0 to 3 are used for the prompt, the field,
// the message and the keys. The password is passed on as a view, so no plain copy of it is made in
// this function. While the command is busy the spinner replaces the key hint.
void draw_password_popup(Buffer& buf, const App& app, Rect frame, std::string_view title, std::uint16_t height,
                         std::string prompt, const zazu_base::SecretString& password,
                         const std::optional<std::string>& message, bool busy, std::string_view busy_what,
                         std::initializer_list<Constraint> rows_spec) {
  using namespace money_draw;
  const Roles r(app.theme);
  const Rect inner = open_popup(buf, centered_popup(frame, 50, height), title, PopupKind::Warning, app.theme);
  const auto rows = zazu_term::split(inner, Direction::Vertical, rows_spec);
  text_row(buf, rows[0], std::move(prompt), fg_bg(r.text, r.bg));
  render_password_field(password.view(), "Password", app.theme).render(rows[1], buf);
  if (message) text_row(buf, rows[2], *message, fg_bg(r.error, r.bg));
  busy_or_hint_row(buf, rows[3], app, r, busy, busy_what, "[Enter] Submit  [Esc] Cancel");
}

// Without a wallet the prompt falls back to the word "wallet", so it still reads as a sentence.
std::string password_prompt(const zazu_wallet::Wallet* w) {
  return "Enter password for '" + (w ? w->name : std::string("wallet")) + "':";
}

}  // namespace
}  // namespace money_draw

// Serves SOL and token transfers alike, since both use the same form; whether the form holds a
// token decides the busy text. The message shown is the shared wallet status, unlike the swap's
// password step, which shows its form's own error.
void draw_transfer_password(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const auto& f = app.money.transfer;
  draw_password_popup(buf, app, frame, "Enter Wallet Password", 10, password_prompt(handlers::transfer_wallet(app)), f.password,
                      app.wallet_state.status_message, f.submitting,
                      f.token ? "Submitting token transfer..." : "Submitting transaction...",
                      {Constraint::length(2), Constraint::length(3), Constraint::length(2), Constraint::length(2)});
}

// ---------------------------------------------------------------- airdrop

void draw_airdrop(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  // This popup follows the current selection, so the name and the network change with it. With no
  // wallet selected it still draws, with a text in place of each.
  const auto* w = wallet_of(app);
  const Rect inner =
      open_popup(buf, centered_popup(frame, 50, 14), "Airdrop SOL (Devnet/Testnet)", PopupKind::Success, app.theme);
  const auto rows = zazu_term::split(inner, Direction::Vertical,
                                     {Constraint::length(2), Constraint::length(2), Constraint::length(3),
                                      Constraint::length(2), Constraint::length(2)});
  text_row(buf, rows[0], w ? "Wallet: " + w->name : std::string("No wallet selected"), fg_bg(r.text, r.bg));
  text_row(buf, rows[1], w ? "Network: " + handlers::network_label_of(app, w->id) : std::string("Unknown network"),
           fg_bg(r.highlight, r.bg));
  Block b = titled_block("Amount (0-5 SOL)", fg_bg(r.text, r.bg));
  // The amount is the single field here, so its border is in the focus colour without any test.
  b.border_style = fg(r.primary);
  Paragraph amount;
  amount.text = {Line(app.money.airdrop.amount.value() + " SOL")};
  amount.style = fg_bg(r.text, r.surface_alt).bold();
  amount.alignment = Alignment::Center;
  amount.block = b;
  amount.render(rows[2], buf);
  if (const auto& m = app.wallet_state.status_message) {
    // The colour is chosen from the wording of the message: one containing "fail" or "not
    // available" is drawn as an error, and any other in the highlight colour. The search is
    // case-sensitive, so rewording a message where it is set can change its colour here.
    const bool bad = m->find("fail") != std::string::npos || m->find("not available") != std::string::npos;
    text_row(buf, rows[3], *m, fg_bg(bad ? r.error : r.highlight, r.bg));
  }
  text_row(buf, rows[4], "[Enter] Request Airdrop  [Esc] Cancel", fg_bg(r.text_dim, r.bg));
}

// ---------------------------------------------------------------- token transfer

void draw_token_transfer(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  const auto& f = app.money.transfer;
  const auto* w = handlers::transfer_wallet(app);
  const std::string label = token_label(f.token);
  const Rect popup = centered_popup(frame, 60, 20);
  const Rect inner = open_popup(buf, popup, "Transfer " + label, PopupKind::Success, app.theme);
  const auto rows =
      zazu_term::split(inner, Direction::Vertical,
                       {Constraint::length(2), Constraint::length(2), Constraint::length(2), Constraint::length(3),
                        Constraint::length(3), Constraint::length(2), Constraint::length(2)});
  text_row(buf, rows[0], "From: " + (w ? w->name : std::string("Unknown")), fg_bg(r.primary, r.bg));
  // A token with a name shows as "Token: ABC (Name)"; one without shows its shortened mint in the
  // brackets instead.
  const std::string token_line =
      f.token ? "Token: " + label + " (" + f.token->name.value_or(f.token->short_mint()) + ")" : std::string("Token: Unknown");
  text_row(buf, rows[1], token_line, fg_bg(r.highlight, r.bg));
  // The hiding of balances is tested first, so the mask appears whether or not a token is set, and
  // the real amount never reaches the text. Otherwise an amount of 12.5 reads "12.5 ABC", and a
  // missing token "0".
  const std::string balance = app.config.settings.hide_balance
                                  ? std::string("******")
                                  : (f.token ? f.token->amount_ui + " " + label : std::string("0"));
  text_row(buf, rows[2], "Balance: " + balance, fg_bg(r.text_dim, r.bg));
  input_field(buf, rows[3], r, "Recipient Address", "> " + f.recipient.value() + (f.amount_focus ? "" : "_"),
              !f.amount_focus);
  input_field(buf, rows[4], r, "Amount", "> " + f.amount.value() + " " + label + (f.amount_focus ? "_" : ""),
              f.amount_focus);
  status_row(buf, rows[5], app, r);
  text_row(buf, rows[6], "[Tab] Switch Field  [M] Max  [Enter] Review  [Esc] Cancel", fg_bg(r.text_dim, r.bg));
  draw_recipient_suggestions(buf, app, rows[3], popup);
}

// Draws the review of a token transfer in the same way as the SOL one. The label comes from the
// token in the reviewed record and not from the form's token, in keeping with the other lines. The
// off-curve warning goes last, right above the key hint that asks for its acceptance.
void draw_token_transfer_confirm(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  const auto& f = app.money.transfer;
  std::vector<Line> lines;
  if (f.reviewed) {
    const auto& t = *f.reviewed;
    const std::string label = token_label(t.token);
    lines.emplace_back("From: " + t.wallet_name, fg_bg(r.primary, r.bg));
    lines.emplace_back("Token: " + label + (t.token ? " (mint " + t.token->short_mint() + ")" : std::string()),
                       fg_bg(r.highlight, r.bg));
    lines.emplace_back("Amount: " + t.amount + " " + label, fg_bg(r.success, r.bg).bold());
    recipient_lines(lines, t, r);
    lines.emplace_back("Network: " + handlers::reviewed_network_text(t.network), fg_bg(r.primary, r.bg));
    lines.emplace_back("Paid in SOL on top: fee, and rent for a new token account", fg_bg(r.text_dim, r.bg));
    lines.emplace_back("⚠ This action cannot be undone!", fg_bg(r.highlight, r.bg));
    if (t.off_curve) lines.push_back(off_curve_line(r));
  }
  app.money.review_whole =
      review_popup(buf, app, frame, "Confirm Token Transfer", PopupKind::Warning, lines,
                   hint_line(app, r, f.submitting, "Submitting token transfer...",
                               review_hint(f, "[Y] Confirm", "[N/Esc] Cancel")));
}

void draw_token_details(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const auto& ws = app.wallet_state;
  const auto* w = wallet_of(app);
  // The selection is an index into a list that is looked up afresh at each draw. A missing wallet,
  // selection or list, or an index past the end of a list that has become shorter, leaves the
  // popup undrawn instead of reading outside the list.
  if (!w || !ws.selected_token) return;
  auto it = ws.token_lists.find(w->id);
  if (it == ws.token_lists.end() || *ws.selected_token >= it->second.size()) return;
  const auto& t = it->second[*ws.selected_token];
  const Roles r(app.theme);
  const auto& kb = app.config.keybindings;
  std::string title = "Token Details";
  // The title uses whatever the token has: "Name (SYMBOL)" with both, either one alone, or the
  // general title with neither.
  if (t.name && t.symbol) {
    title = *t.name + " (" + *t.symbol + ")";
  } else if (t.name) {
    title = *t.name;
  } else if (t.symbol) {
    title = *t.symbol;
  }
  const Rect inner = open_popup(buf, centered_popup(frame, 65, 18), title, PopupKind::Default, app.theme);
  const bool hide = app.config.settings.hide_balance;
  // The labels passed in are padded to nine columns, so the values start in line. "Decimals:"
  // fills the nine by itself, which is why its value brings a leading space.
  const auto label = [&](std::string l, std::string value, Style style) {
    return Line(std::vector<Span>{Span(std::move(l), fg(r.text_dim)), Span(std::move(value), style)});
  };
  zazu_term::Text lines;
  if (t.name) lines.push_back(label("Name:    ", *t.name, fg(r.text).bold()));
  if (t.symbol) lines.push_back(label("Symbol:  ", *t.symbol, fg(r.highlight).bold()));
  lines.push_back(label("Mint:    ", t.mint, fg(r.primary)));
  lines.push_back(label("Account: ", t.token_account, fg(r.primary)));
  lines.emplace_back();
  lines.push_back(label("Balance: ", hide ? std::string("******") : t.amount_ui,
                        t.amount != 0 ? fg(r.success).bold() : fg(r.text_dim)));
  lines.push_back(label("Decimals:", " " + std::to_string(t.decimals), fg(r.text)));
  // The raw amount is left out when balances are hidden, as it would give away the masked one
  // above.
  if (!hide) lines.push_back(label("Raw:     ", std::to_string(t.amount), fg(r.text_dim)));
  lines.emplace_back();
  lines.emplace_back();
  // Transfer is offered only when the raw integer amount is not zero, so the test does not depend
  // on how the balance is formatted. Copying the mint works for an empty account too and stays in
  // the hint.
  const std::string hint = (t.amount != 0 ? "[" + key_text(kb.wallet_transfer) + "] Transfer  " : std::string()) + "[" +
                           key_text(kb.clipboard_copy) + "] Copy Mint  [Esc] Back";
  lines.push_back(Line(std::vector<Span>{Span(hint, fg(r.text_dim))}));
  Paragraph p;
  p.text = std::move(lines);
  p.style = fg_bg(r.text, r.bg);
  p.wrap = Wrap::Words;
  p.render(inner, buf);
}

// ---------------------------------------------------------------- closing empty token accounts

void draw_close_empty_tokens(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  const auto& c = app.money.close;
  const Rect inner =
      open_popup(buf, centered_popup(frame, 60, 14), "Close Empty Token Accounts", PopupKind::Warning, app.theme);
  const auto rows = zazu_term::split(inner, Direction::Vertical,
                                     {Constraint::length(2), Constraint::length(2), Constraint::length(2),
                                      Constraint::length(2), Constraint::length(2), Constraint::length(2)});
  const std::size_t n = c.accounts.size();
  text_row(buf, rows[0], "⚠ This action cannot be undone!", fg_bg(r.highlight, r.bg));
  text_row(buf, rows[1], std::to_string(n) + " empty token account" + (n == 1 ? "" : "s") + " will be closed",
           fg_bg(r.text, r.bg));
  char estimate[64];
  // An estimate from the count alone, at a fixed amount per account: 3 accounts give 3 * 0.00203,
  // shown as "0.006090". The real balances of the accounts are not read, hence the "~" in the
  // text.
  std::snprintf(estimate, sizeof estimate, "%.6f", static_cast<double>(n) * 0.00203);
  text_row(buf, rows[2], std::string("Estimated rent recovery: ~") + estimate + " SOL", fg_bg(r.success, r.bg));
  text_row(buf, rows[4], "Proceed with closing empty accounts?", fg_bg(r.text, r.bg));
  busy_or_hint_row(buf, rows[5], app, r, c.submitting, "Unlocking wallet...", "[Y/Enter] Yes  [N/Esc] Cancel");
}

// The same password step with tighter rows: the prompt, the message and the keys get one row each,
// so the message has to fit on a single line. The prompt names no wallet.
void draw_close_tokens_password(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const auto& c = app.money.close;
  draw_password_popup(buf, app, frame, "Enter Password", 10, "Enter wallet password to close token accounts:",
                      c.password, app.wallet_state.status_message, c.submitting, "Unlocking wallet...",
                      {Constraint::length(1), Constraint::length(3), Constraint::length(1), Constraint::length(1)});
}

// ---------------------------------------------------------------- swap

void draw_swap(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  const auto& f = app.money.swap;
  const auto* w = handlers::swap_wallet(app);
  // The 60 has to equal the popup's width percentage on the next line, or the message is measured
  // for the wrong width. During a quote the error is not drawn, so it takes no rows.
  const std::uint16_t error_rows = f.quoting ? 0 : message_rows(f.error, frame, 60);
  // The base height of 22 already holds three rows for the message. One of 5 rows makes the popup
  // 24 high, and one of 3 or fewer leaves it at 22.
  const Rect popup = centered_popup(frame, 60, static_cast<std::uint16_t>(22 + (error_rows > 3 ? error_rows - 3 : 0)));
  const Rect inner = open_popup(buf, popup, "Swap Tokens", PopupKind::Success, app.theme);
  const auto rows =
      zazu_term::split(inner, Direction::Vertical,
                       {Constraint::length(2), Constraint::length(3), Constraint::length(3), Constraint::length(3),
                        Constraint::length(3), Constraint::min(3), Constraint::length(2)});
  text_row(buf, rows[0], "Wallet: " + (w ? w->name : std::string("Unknown")), fg_bg(r.primary, r.bg));
  const auto field = [&](Rect area, std::string title, std::string text, bool focused,
                         Alignment align = Alignment::Left, std::optional<Color> color = std::nullopt) {
    Block b = titled_block(title, fg_bg(r.text, r.bg));
    if (title.empty()) b.title.reset();
    b.border_style = fg(focused ? r.primary : r.text_dim);
    Paragraph p;
    p.text = {Line(std::move(text))};
    p.style = fg_bg(color.value_or(r.highlight), r.bg);
    p.alignment = align;
    p.block = b;
    p.render(area, buf);
  };
  // From.
  std::string from_text = "(no tokens)";
  if (!f.from.empty()) {
    // The clamp covers a stored choice that lies past the end of a list that has shrunk. It
    // depends on the emptiness test above, since the size minus one would wrap round for an empty
    // list.
    const auto& s = f.from[std::min(f.from_selected, f.from.size() - 1)];
    // The arrows show that Left and Right act on this field. Without focus two blanks take the
    // place of "< ", so the label does not shift sideways when the focus moves.
    from_text = f.field == 0 ? "< " + s.label + " (" + s.display + ") >" : "  " + s.label + " (" + s.display + ")";
  }
  field(rows[1], "From Token", from_text, f.field == 0);
  // To.
  const bool to_focused = f.field == 1;
  std::string to_title = "To Token";
  if (f.custom_mode) {
    to_title = "To Token - type to search [Esc] back";
  } else if (to_focused && !f.to.empty() && f.to[std::min(f.to_selected, f.to.size() - 1)].first == "Custom...") {
    to_title = "To Token [Enter] custom mint";
  }
  std::string to_text;
  // Typing a custom token replaces the selector whole, so the typed text is shown even when the
  // option list is empty.
  if (f.custom_mode) {
    to_text = "> " + f.to_input.value() + (to_focused ? "_" : "");
  } else if (f.to.empty()) {
    to_text = "(no options)";
  } else {
    const auto& label = f.to[std::min(f.to_selected, f.to.size() - 1)].first;
    to_text = to_focused ? "< " + label + " >" : "  " + label;
  }
  field(rows[2], to_title, to_text, to_focused);
  field(rows[3], f.field == 2 ? "Amount [m] Max" : "Amount", "> " + f.amount.value() + (f.field == 2 ? "_" : ""),
        f.field == 2);
  const std::string platform(zazu_wallet::swap::display_name(f.platform));
  field(rows[4], "Platform", f.field == 3 ? "< " + platform + " >" : platform, f.field == 3, Alignment::Center, r.success);
  // The busy line hides an error left from an earlier quote. With neither of the two the row stays
  // blank.
  if (f.quoting) {
    text_row(buf, rows[5], busy_text(app, "Fetching swap quote..."), fg_bg(r.highlight, r.bg));
  } else if (f.error) {
    text_row(buf, rows[5], *f.error, fg_bg(r.error, r.bg), Alignment::Center, Wrap::Words);
  }
  // The hint follows what the keys do at the moment, and the order of the tests matters: an open
  // hit list takes Up, Down, Enter and Esc for itself, so it wins over the custom mode it can
  // appear in.
  std::string help = "[Up/Down] Fields  [Left/Right] Select  [Enter] Get Quote  [Esc] Cancel";
  if (f.suggestions_shown && !f.suggestions.empty()) {
    help = "[Up/Down] Navigate  [Enter] Select  [Esc] Dismiss";
  } else if (f.custom_mode) {
    help = "[Ctrl+V] Paste  [Esc] Back to selector  [Enter] Get Quote";
  }
  text_row(buf, rows[6], help, fg_bg(r.text_dim, r.bg));
  // The search hits last, over the fields below, so that they can be read.
  if (f.suggestions_shown && !f.suggestions.empty()) {
    const Rect fa = rows[2];
    const std::uint16_t y = fa.bottom();
    const std::uint16_t room = popup.bottom() > y ? static_cast<std::uint16_t>(popup.bottom() - y) : 0;
    // Two rows for the border and at most six hits: 3 hits give 5 rows, 10 give 8, and both are
    // cut to the room left below the field. The six must match the limit in the function that
    // builds the rows.
    const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(std::min<std::size_t>(f.suggestions.size(), 6) + 2, room));
    // One column narrower than the field on each side, with the width held at zero when there is
    // nothing to take away.
    const Rect list_area{static_cast<std::uint16_t>(fa.x + 1), y, static_cast<std::uint16_t>(fa.width >= 2 ? fa.width - 2 : 0), h};
    zazu_term::clear(list_area, buf);
    zazu_term::List list;
    list.items = token_search_rows(f.suggestions, f.suggestion, app.theme);
    Block b = Block::bordered();
    b.style = Style{}.with_bg(r.bg);
    b.border_style = fg(r.highlight);
    list.block = b;
    list.render(list_area, buf);
  }
}

// The daemon's quote as it answered it: the expected output, the minimum the
// swap is bound to, what the person weighs (price impact, route, platform and
// its fee), and the other aggregator's figure it was checked against; a
// refusal below it, whole.
void draw_swap_quote(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const Roles r(app.theme);
  const auto& f = app.money.swap;
  const auto& kb = app.config.keybindings;
  std::vector<Line> lines;
  if (f.quote && f.reviewed) {
    const auto& q = *f.quote;
    const auto& t = *f.reviewed;
    // A token without a label is named by the first 8 characters of its mint; a shorter mint is
    // taken whole.
    const std::string in_label = t.input_label.empty() ? q.input_mint.substr(0, 8) : t.input_label;
    const std::string out_label = t.output_label.empty() ? q.output_mint.substr(0, 8) : t.output_label;
    lines.emplace_back("Swap " + t.amount + " " + in_label + " -> ~" + q.out_amount + " " + out_label,
                       fg_bg(r.success, r.bg).bold());
    lines.emplace_back("Min received: " + q.min_out + " " + out_label + " (slippage " +
                           zazu_wallet::swap::bps_to_percent(q.slippage_bps) + "%)",
                       fg_bg(r.text, r.bg));
    // An answer without these (an older daemon) leaves their lines out.
    if (q.price_impact) {
      const std::string& impact_text = *q.price_impact;
      char* end = nullptr;
      // The text is parsed just to choose a colour and is printed as it was received. An end
      // pointer that has not moved means no number was read. Of the values read, 0.3 is drawn as
      // good, 0.8 highlighted and 1.2 as an error, while exactly 0.5 and 1.0 stay in the milder
      // colour.
      const double impact = std::strtod(impact_text.c_str(), &end);
      const bool number = end != impact_text.c_str();
      const Color impact_color = number && impact > 1.0 ? r.error : number && impact > 0.5 ? r.highlight : r.success;
      lines.emplace_back("Price impact: " + impact_text + "%", fg_bg(impact_color, r.bg));
    }
    if (q.route_label) lines.emplace_back("Route: " + *q.route_label, fg_bg(r.text, r.bg));
    // The platform as the form names it ("raydium").
    lines.emplace_back("Platform: " + zazu_base::ascii_lower(q.platform), fg_bg(r.primary, r.bg));
    // The network the quote was asked on, which the swap is bound to.
    lines.emplace_back("Network: " + handlers::reviewed_network_text(t.network), fg_bg(r.primary, r.bg));
    // A missing fee and a fee of zero are treated alike and add no line, so the dereference below
    // is reached only with a value present. Basis points divided by 100 are percent: 50 is shown
    // as "0.5%".
    if (q.platform_fee_bps.value_or(0) != 0) {
      char fee[32];
      std::snprintf(fee, sizeof fee, "%.1f", *q.platform_fee_bps / 100.0);
      lines.emplace_back(std::string("Platform fee: ") + fee + "% (use API key to avoid)", fg_bg(r.highlight, r.bg));
    }
    // What receiving the output may cost: the rent of its token account,
    // made by the swap when the wallet has none.
    if (q.output_mint != zazu_wallet::swap::kWrappedSolMint) {
      constexpr std::string_view kRent = "0.00203928 SOL";  // a token account's rent-exempt minimum
      const auto it = app.wallet_state.token_lists.find(t.wallet_id);
      // Three cases are kept apart. With no token list for this wallet, the rent is worded as a
      // possibility; with a list that lacks the output mint, it is stated and highlighted; with
      // the mint in the list, no line is added. Treating an absent list as an empty one would
      // announce a cost that may not arise.
      const bool listed = it != app.wallet_state.token_lists.end();
      const bool held = listed && std::any_of(it->second.begin(), it->second.end(),
                                              [&](const auto& tk) { return tk.mint == q.output_mint; });
      if (!listed) {
        lines.emplace_back("If the wallet has no " + out_label + " account yet, the swap makes one: its rent, " +
                               std::string(kRent) + ", comes on top",
                           fg_bg(r.text_dim, r.bg));
      } else if (!held) {
        lines.emplace_back("A new " + out_label + " account is made for what you receive: its rent, " + std::string(kRent) +
                               ", comes on top",
                           fg_bg(r.highlight, r.bg));
      }
    }
    // Without a reference amount the line is still drawn, highlighted and marked "Unchecked", so
    // that a missing comparison is seen and not passed over.
    if (q.reference_out_amount) {
      lines.emplace_back("Reference: " + app::swap_reference_text(q) + " " + out_label, fg_bg(r.text, r.bg));
    } else {
      lines.emplace_back("Unchecked: " + app::swap_reference_text(q), fg_bg(r.highlight, r.bg));
    }
  } else {
    lines.emplace_back("No quote available", fg_bg(r.error, r.bg));
  }
  // Added as one of the review's lines and not drawn apart, so its wrapped rows count towards the
  // popup's height. A long refusal can therefore be what makes the review too high for a small
  // frame.
  if (f.error) lines.emplace_back(*f.error, fg_bg(r.error, r.bg));
  app.money.review_whole = review_popup(
      buf, app, frame, "Swap Quote", PopupKind::Warning, lines,
      hint_line(app, r, f.submitting, "Submitting swap transaction...",
                  "[" + key_text(kb.approve) + "/Enter] Confirm  [" + key_text(kb.deny) + "/Esc] Cancel"));
}

// The swap's password step takes its message from the swap form's error, the same one the form and
// the quote show, and not from the shared wallet status. The wallet named is the one the dialog
// was opened for.
void draw_swap_password(Buffer& buf, const App& app, Rect frame) {
  using namespace money_draw;
  const auto& f = app.money.swap;
  draw_password_popup(buf, app, frame, "Swap - Enter Password", 12, password_prompt(handlers::swap_wallet(app)), f.password, f.error,
                      f.submitting, "Submitting swap transaction...",
                      {Constraint::length(2), Constraint::length(3), Constraint::length(2), Constraint::length(2)});
}

}  // namespace zazu_tui::ui
