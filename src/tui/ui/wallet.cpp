// The Wallets screen: the wallets table, and the popups of the wallet
// dialogs drawn over the whole frame (details and settings, receive, rename,
// delete, history); creation and import, and protection, passwords and
// secrets, draw in wallet_create.cpp and wallet_protection.cpp.
#include "tui/ui/wallet.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <qrencode.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/wallet_dialogs.hpp"
#include "tui/ui/wallet_parts.hpp"

namespace zazu_tui::ui::wallet {

namespace parts {

using zazu_term::Alignment;
using zazu_term::Constraint;
using zazu_term::Direction;
using zazu_term::Paragraph;

// The values are positional, so their order has to match the members of Colors; two swapped
// entries would still compile and only show up as wrong colours.
Colors colors_of(const Theme& t) {
  return {t.text, t.overlay0, t.sapphire, t.yellow, t.green, t.red, t.accent, t.base, t.surface1, t.selection_fg, t.selection_bg};
}

// Turns each height into a fixed-length constraint, so the result follows the order of the list.
// Callers index the bands by position: adding or removing a height means renumbering the indexes
// after it.
std::vector<Rect> bands(Rect inner, std::initializer_list<std::uint16_t> heights) {
  std::vector<Constraint> cs;
  for (auto h : heights) cs.push_back(Constraint::length(h));
  return zazu_term::split(inner, Direction::Vertical, std::span<const Constraint>(cs.data(), cs.size()));
}

// Null when no wallet is selected. draw_details and draw_receive test for that and still draw
// their frame and key hints.
const zazu_wallet::Wallet* selected(const App& app) { return handlers::selected_wallet(app); }

std::string key(const zazu_config::KeyCombo& c) { return combo(c); }

// Builds a bordered one-line text box. An empty title gives a plain border, and `border` recolours
// the border alone, as draw_delete does with the error colour; nullopt leaves the border as the
// block came.
Paragraph field(std::string text, std::string_view title, Style text_style, Style block_style, std::optional<Color> border) {
  Paragraph p = paragraph(Line(std::move(text), text_style), text_style, Alignment::Left);
  Block b = title.empty() ? Block::bordered() : titled_block(title, block_style);
  b.style = block_style;
  if (border) b.border_style = fg(*border);
  p.block = b;
  return p;
}

std::string status_text(const App& app) { return app.wallet_state.status_message.value_or(""); }

// Starts as a success and lets Notice or Error override it, so another kind of status shows as
// [OK]. With no message it would be the bare prefix, which is why draw_table and draw_history
// check status_message before calling it.
Line status_line(const App& app) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const char* prefix = "[OK] ";
  Color col = c.success;
  // The comma operator keeps both assignments under the one condition, so the prefix and its
  // colour change together.
  if (ws.status_kind == app::StatusKind::Notice) prefix = "[!] ", col = c.highlight;
  if (ws.status_kind == app::StatusKind::Error) prefix = "[ERR] ", col = c.error;
  return Line(prefix + status_text(app), fg_bg(col, c.bg));
}

// The key is bold and the text plain; the note gets its own style from the caller, and no span is
// added for it when it is empty.
Line option(const App& app, std::string_view k, std::string_view text, std::string_view note, Style note_style) {
  const auto c = colors_of(app.theme);
  std::vector<Span> spans{Span(std::string(k), fg_bg(c.highlight, c.bg).bold()), Span(std::string(text), fg_bg(c.text, c.bg))};
  if (!note.empty()) spans.emplace_back(std::string(note), note_style);
  return Line(std::move(spans));
}

}  // namespace parts

using app::WalletView;
using zazu_term::Alignment;
using zazu_term::Constraint;
using zazu_term::Direction;
using zazu_term::Paragraph;
using zazu_term::Wrap;
using zazu_wallet::keygen::DerivationType;
using namespace parts;

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a network is added. The return after it covers a value outside the enumeration.
std::string chain_label(zazu_wallet::Network n) {
  switch (n) {
    case zazu_wallet::Network::Solana: return "SOL";
    case zazu_wallet::Network::Bitcoin: return "BTC";
    case zazu_wallet::Network::Ethereum: return "ETH";
  }
  return "SOL";
}

// ---------------------------------------------------------------- table

void draw_table(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto c = colors_of(t);
  Block outer = titled_block("Wallets", fg_bg(c.text, c.bg));
  outer.render(area, buf);
  Rect inner = outer.inner(area);
  const auto& ws = app.wallet_state;
  // The screen's status line (results of the list's keys and of the dialogs
  // that closed) on the last rows: as many as its words need at this width
  // (up to three, the list keeping two), so that a narrow screen shows it
  // whole (a failure's cause, the endpoint it names).
  if (ws.status_message && inner.height > 2) {
    const Line line = status_line(app);
    // Wrapped at the width the paragraph below is given, so the count matches what is drawn. The
    // height test above keeps `most` at 1 or more, which std::clamp needs because its upper bound
    // may not be below its lower one. With a height of 10 a message needing five rows gets 3; with
    // a height of 3 it gets 1.
    const std::size_t need = zazu_term::wrap_line(line, inner.width, true).size();
    const std::size_t most = std::min<std::size_t>(3, inner.height - 2u);
    const auto rows = static_cast<std::uint16_t>(std::clamp<std::size_t>(need, 1, most));
    // The list is shrunk before the message is placed, since the message's top row is computed
    // from the new height. With y 1, height 10 and 2 status rows, the list keeps rows 1 to 8 and
    // the message starts at row 9.
    inner.height = static_cast<std::uint16_t>(inner.height - rows);
    paragraph(line, Style(std::nullopt, c.bg), Alignment::Left, zazu_term::Wrap::WordsTrim)
        .render(Rect{inner.x, static_cast<std::uint16_t>(inner.y + inner.height), inner.width, rows}, buf);
  }
  const auto& kb = app.config.keybindings;
  if (ws.wallets.empty()) {
    paragraph(Line("No wallets. Press [" + key(kb.wallet_create) + "] to create or [" + key(kb.wallet_import) +
                   "] to import."),
              fg_bg(c.dim, c.bg))
        .render(inner, buf);
    return;
  }
  zazu_term::Table table;
  table.header = zazu_term::Row{{Line("Chain"), Line("Net"), Line("Name"), Line("Address"),
                                 Line("Balance").aligned(Alignment::Right)},
                                fg_bg(c.primary, c.bg).bold()};
  // Only the rows that fit are built: a long list costs what the screen shows.
  const std::size_t visible = inner.height > 1 ? inner.height - 1u : 0u;
  // The header takes one row of the inner height, so a height of 12 builds at most 11 wallets.
  // Heights 0 and 1 build none, and the test on the line above keeps the unsigned subtraction from
  // wrapping.
  for (std::size_t i = 0; i < ws.wallets.size() && i < visible; ++i) table.rows.push_back(wallet_row(app, i));
  // One width for each column, in the order of the header cells above and of the cells wallet_row
  // builds; the three have to change together.
  table.widths = {Constraint::length(5), Constraint::length(8), Constraint::percentage(25), Constraint::length(14),
                  Constraint::min(20)};
  table.style = fg_bg(c.text, c.bg);
  table.render(inner, buf);
}

// ---------------------------------------------------------------- details

void settings_row(std::vector<Line>& lines, const App& app, std::size_t index, std::string_view label, std::string value,
                  int kind /*0 editable, 1 cycling, 2 read-only*/) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  // `index` is the row's fixed number as draw_details passes it, not its position in `lines`: the
  // two differ when a row is left out.
  const bool sel = index == ws.details_row;
  std::vector<Span> spans;
  const Style bg = Style(std::nullopt, c.bg);
  if (sel) {
    spans.emplace_back("> ", fg_bg(c.highlight, c.bg).bold());
    spans.emplace_back(std::string(label) + ": ", fg_bg(c.text, c.bg).bold());
    // While a value is being edited the selected row shows the input buffer, with an underscore as
    // its cursor, in place of the stored value. Only editable rows do this; the others keep
    // showing their value even if the editing flag is set.
    if (kind == 0 && ws.details_editing) {
      spans.emplace_back(ws.details_input.value() + "_", fg_bg(c.primary, c.bg).bold());
    } else if (kind == 2) {
      spans.emplace_back(std::move(value), fg_bg(c.dim, c.bg));
    } else {
      spans.emplace_back(std::move(value), fg_bg(c.highlight, c.bg).bold());
    }
    if (kind == 1) spans.emplace_back(" ◄►", fg(c.dim));
  } else {
    // Two spaces take the place of the "> " mark, so labels do not shift sideways as the selection
    // moves.
    spans.emplace_back("  ", fg_bg(c.dim, c.bg));
    spans.emplace_back(std::string(label) + ": ", fg_bg(c.dim, c.bg));
    spans.emplace_back(std::move(value), fg_bg(kind == 1 ? c.primary : kind == 2 ? c.dim : c.text, c.bg));
  }
  (void)bg;
  lines.emplace_back(std::move(spans));
}

// Draws the token list of one wallet from the cached lists; it loads nothing itself. Loading,
// never loaded, and loaded but empty are three separate states, each with its own message.
void draw_tokens(Buffer& buf, const App& app, Rect area, const zazu_wallet::Wallet& w) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  Block b = titled_block("SPL Tokens", fg_bg(c.text, c.bg));
  b.render(area, buf);
  const Rect inner = b.inner(area);
  auto message = [&](std::string text) { paragraph(Line(std::move(text)), fg_bg(c.dim, c.bg)).render(inner, buf); };
  // Tested before the cache, so during a reload the loading message replaces a list that was read
  // earlier.
  if (ws.tokens_loading) return message(std::string(app.spinner.glyph()) + " Loading token accounts...");
  // A missing entry means the accounts have not been loaded, while an entry with an empty list
  // means the wallet has none. Code that fills the map has to keep the two apart.
  auto it = ws.token_lists.find(w.id);
  if (it == ws.token_lists.end()) return message("Press [o] to load token accounts");
  const auto& list = it->second;
  if (list.empty()) return message("No SPL token accounts found");
  const bool hide = app.config.settings.hide_balance;
  std::vector<Line> lines;
  // The key hint depends on the selection: transfer is offered once a token is selected, and
  // before that the key that selects one.
  lines.emplace_back(std::vector<Span>{
      Span(pad_right("Token", 44), fg_bg(c.dim, c.bg)),
      Span(std::string(12 - std::min<std::size_t>(12, 7), ' ') + "Balance" +
               (ws.selected_token ? " [t=transfer]" : " [Tab=select]"),
           fg_bg(c.dim, c.bg))});
  const std::size_t h = inner.height, n = list.size();
  if (h >= 2) {
    // One line goes to the header, and a second to the range line when the list does not fit. With
    // h = 7, six tokens all show; seven tokens leave 5 rows and the range line. The test for h >=
    // 2 above keeps h - 2 from wrapping below zero.
    const std::size_t rows = n <= h - 1 ? h - 1 : h - 2;
    for (std::size_t i = ws.token_scroll; i < n && i < ws.token_scroll + rows; ++i) {
      const auto& tk = list[i];
      const bool sel = ws.selected_token && *ws.selected_token == i;
      std::string label = sel ? "> " : "  ";
      // The label uses the best name there is: name with symbol, then either one alone, then the
      // shortened mint address, so a token without metadata can still be told apart.
      if (tk.name && tk.symbol) label += *tk.name + " (" + *tk.symbol + ")";
      else if (tk.name) label += *tk.name;
      else if (tk.symbol) label += *tk.symbol;
      else label += tk.short_mint();
      std::string amount = hide ? "******" : tk.amount != 0 ? tk.amount_ui : "[empty]";
      // Padded on the left to 18 characters so that amounts line up at their right end; a longer
      // text is kept whole, not cut.
      if (amount.size() < 18) amount = std::string(18 - amount.size(), ' ') + amount;
      Style ls, as;
      if (sel) {
        ls = as = fg_bg(c.sel_fg, c.sel_bg).bold();
      } else if (tk.amount != 0) {
        ls = fg_bg(tk.symbol ? c.highlight : c.primary, c.bg);
        as = fg_bg(c.success, c.bg);
      } else {
        ls = as = fg_bg(c.dim, c.bg);
      }
      lines.emplace_back(std::vector<Span>{Span(pad_right(label, 44), ls), Span(amount, as)});
    }
    if (n > h - 1) {
      // Uses the same h - 2 rows as the loop above. With h = 7, seven tokens and no scroll it
      // reads "(1-5 of 7)". With h = 2 no row fits, `last` is 0 and falls below `first`, which
      // selects the text with the count alone.
      const std::size_t first = ws.token_scroll + 1, last = std::min(ws.token_scroll + h - 2, n);
      // No room for a single row: the count alone, never "(1-0 of 2)".
      lines.emplace_back(last < first ? " (" + std::to_string(n) + " token accounts: too little room to list them)"
                                      : " (" + std::to_string(first) + "-" + std::to_string(last) + " of " +
                                            std::to_string(n) + ")",
                         fg_bg(c.dim, c.bg));
    }
  }
  Paragraph p;
  p.text = std::move(lines);
  p.style = fg_bg(c.text, c.bg);
  p.render(inner, buf);
}

}  // namespace

// The rectangle passed in is ignored: the popup is centred on the whole buffer. Without a selected
// wallet only the frame, the footer and a status message appear.
void draw_details(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const auto& kb = app.config.keybindings;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 75, 34), "Wallet Details", PopupKind::Default, app.theme);
  // The bands are title, address, balance, settings, tokens and footer, 30 rows together. The
  // settings band has to hold up to six rows and its border.
  const auto parts = bands(inner, {2, 3, 3, 10, 9, 3});
  if (const auto* w = selected(app)) {
    // One network, the daemon's, in the title and in the settings rows.
    const auto* net = ws.network_of(w->id);
    const std::string network = net ? zazu_config::wallet::network_label(*net) : std::string(handlers::kNetworkNotKnown);
    paragraph(Line(truncate_str(w->name, 25) + " (" + chain_label(w->network) + " - " + network + ")"),
              fg_bg(c.primary, c.bg))
        .render(parts[0], buf);
    Paragraph addr = paragraph(Line(w->public_address), fg_bg(c.highlight, c.bg).bold());
    addr.wrap = Wrap::Words;
    addr.block = titled_block("Address", fg_bg(c.text, c.bg));
    addr.render(parts[1], buf);
    Paragraph bal = paragraph(Line(shown_balance(app, *w, BalanceForm::Full)), fg_bg(c.success, c.bg).bold());
    bal.block = titled_block("Balance", fg_bg(c.text, c.bg));
    bal.render(parts[2], buf);
    std::vector<Line> rows;
    // The number given to each row is what settings_row compares with details_row, so it must stay
    // the same for a given setting. The RPC URL is row 1 in each of the forms below, and only its
    // kind and text change.
    settings_row(rows, app, 0, "Network", network, 1);
    // The endpoint the daemon sends this wallet's requests to.
    if (!net)
      settings_row(rows, app, 1, "RPC URL", std::string(handlers::kNetworkNotKnown), 2);
    else if (net->own_rpc)
      settings_row(rows, app, 1, "RPC URL", net->rpc_url, 0);
    else if (net->cluster == zazu_config::SolanaNetwork::Custom && net->rpc_url.empty())
      settings_row(rows, app, 1, "RPC URL", "(enter URL)", 0);
    else
      settings_row(rows, app, 1, "RPC URL", net->rpc_url + " [auto]", 2);
    // Zero seconds stands for no automatic refresh, so it is shown as a word; 30 shows as "30
    // seconds".
    settings_row(rows, app, 2, "Auto-Refresh",
                 w->auto_refresh_secs == 0 ? std::string("Disabled") : std::to_string(w->auto_refresh_secs) + " seconds", 0);
    const char* prot = w->protection_level == zazu_wallet::ProtectionLevel::Cleartext ? "CLEARTEXT (no password)"
                       : w->protection_level == zazu_wallet::ProtectionLevel::Password ? "PASSWORD"
                                                                                         : "KEYFILE";
    settings_row(rows, app, 3, "Protection", prot, 1);
    // Rows 4 and 5 exist only for a wallet protected by a key file, so the number of settings rows
    // depends on the protection level.
    if (w->protection_level == zazu_wallet::ProtectionLevel::KeyFile) {
      if (w->key_file_path) settings_row(rows, app, 4, "Key File", *w->key_file_path, 2);
      // Read off the loop once per path (never here, on every frame).
      std::string hash = "reading...";
      // A path without an entry and an entry without a value both leave "reading..." in place;
      // only an entry that holds a hash replaces it.
      if (w->key_file_path)
        if (auto it = app.wallet_state.key_file_hashes.find(*w->key_file_path);
            it != app.wallet_state.key_file_hashes.end() && it->second)
          hash = *it->second;
      if (!w->key_file_path) hash = "unavailable";
      settings_row(rows, app, 5, "Key Hash", hash, 2);
    }
    Paragraph settings;
    settings.text = std::move(rows);
    settings.style = fg_bg(c.text, c.bg);
    settings.wrap = Wrap::Words;
    settings.block = titled_block("Wallet Settings", fg_bg(c.text, c.bg));
    settings.render(parts[3], buf);
    draw_tokens(buf, app, parts[4], *w);
  }
  // While a field is edited the footer names only the two keys that end the edit; otherwise the
  // labels come from the configured bindings, so rebinding a key changes the hint as well.
  const std::string footer =
      ws.details_editing
          ? std::string("Enter Save | Esc Cancel")
          : "[" + key(kb.wallet_refresh_balance) + "] Bal | [" + key(kb.wallet_receive) + "] Recv | [" +
                key(kb.wallet_transfer) + "] Xfer | [" + key(kb.wallet_airdrop) + "] Airdrop | [" +
                key(kb.wallet_toggle_tokens) + "] Tokens [" + key(kb.wallet_close_empty) + "] Close empty | Esc Back";
  paragraph(Line(footer), fg_bg(c.dim, c.bg)).render(parts[5], buf);
  // The message goes on the second row of the footer band and is drawn after the footer, so the
  // key hints on the first row stay visible. A band with one row or none shows no message.
  if (ws.status_message && parts[5].height > 1) {
    Rect line{parts[5].x, static_cast<std::uint16_t>(parts[5].y + 1), parts[5].width, 1};
    paragraph(Line(*ws.status_message), fg_bg(c.highlight, c.bg)).render(line, buf);
  }
}

// ---------------------------------------------------------------- receive, rename, delete, history

void draw_receive(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto* w = selected(app);
  std::optional<QrMatrix> qr;
  // Without a wallet, with an empty address, or when encoding fails, `qr` stays empty and `lines`
  // is 0, which selects the layout without a code.
  if (w && !w->public_address.empty()) qr = qr_module_rows(w->public_address);
  const std::size_t lines = qr ? qr_line_count(*qr) : 0;
  // The code is drawn only when it fits whole, since a cut one cannot be scanned. A code of 20
  // lines needs a screen of 35 rows and makes a popup of 31; on a smaller screen the address is
  // shown as text only. A true result also means `qr` has a value, which the dereference below
  // relies on.
  const bool with_code = lines > 0 && buf.area().height >= lines + 15;
  const auto height = static_cast<std::uint16_t>(with_code ? lines + 11 : 12);
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 60, height), "Receive", PopupKind::Default, app.theme);
  std::vector<Rect> b;
  std::size_t i = 0;
  if (with_code) {
    b = bands(inner, {static_cast<std::uint16_t>(lines), 1, 2, 2, 2, 2});
    draw_qr(buf, b[0], *qr);
    // Skips the code's band and the blank row under it. From here `i` points at the first text
    // band in both layouts: bands 2 to 5 with a code, 0 to 3 without.
    i = 2;
  } else {
    b = bands(inner, {2, 2, 3, 2});
  }
  paragraph(Line("Share this address to receive funds:"), fg_bg(c.text, c.bg)).render(b[i++], buf);
  if (w) {
    paragraph(Line(truncate_str(w->name, 25) + " (" + chain_label(w->network) + ")"), fg_bg(c.primary, c.bg))
        .render(b[i], buf);
    Paragraph a = paragraph(Line(w->public_address), fg_bg(c.highlight, c.bg).bold());
    a.wrap = Wrap::Words;
    a.render(b[i + 1], buf);
  }
  // Advanced outside the wallet test, so the key hints land in the last band even when the name
  // and address were not drawn.
  i += 2;
  paragraph(Line("[" + key(app.config.keybindings.clipboard_copy) + "] Copy  [Esc] Close"), fg_bg(c.dim, c.bg))
      .render(b[i], buf);
}

// Draws the name being typed from the shared wallet input, with an underscore as cursor. Like the
// other popups it ignores the rectangle and centres itself on the buffer.
void draw_rename(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 50, 10), "Rename Wallet", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 3, 2});
  paragraph(Line("Enter new wallet name:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  field("> " + app.wallet_state.input.value() + "_", "New Name", fg_bg(c.highlight, c.bg), fg_bg(c.text, c.bg), std::nullopt)
      .render(b[1], buf);
  paragraph(Line("[Enter] Save  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[2], buf);
}

// The wallet the confirmation was opened on, what it holds (or that this is
// not known), and for a wallet that holds or may hold funds the field its
// name is typed into.
void draw_delete(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& kb = app.config.keybindings;
  const auto& ws = app.wallet_state;
  // Looked up by the remembered id, not by the list's selection, so a selection that moves while
  // the popup is open cannot change which wallet is named. The wallet may be gone by now, so each
  // use below handles null.
  const auto* w = ws.target_wallet ? ws.find(*ws.target_wallet) : nullptr;
  const bool typed = w && handlers::delete_needs_name(app, *w);
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 60, typed ? 20 : 16), "Confirm Delete",
                                PopupKind::Error, app.theme);
  // When no name has to be typed the second band gets zero rows instead of being left out, so the
  // indexes of the bands after it are the same in both forms.
  const auto b = zazu_term::split(inner, Direction::Vertical,
                                  {Constraint::min(7), Constraint::length(typed ? 3 : 0), Constraint::length(1),
                                   Constraint::length(2), Constraint::length(2)});
  std::string tokens = "not listed (press [" + key(kb.wallet_toggle_tokens) + "] in its details)";
  // With no wallet the iterator is set to end(), so one comparison covers both a missing wallet
  // and a list that was not loaded; the text set above then stands.
  if (const auto it = w ? ws.token_lists.find(w->id) : ws.token_lists.end(); it != ws.token_lists.end()) {
    // Counts accounts with a balance, not accounts: amounts 5, 0 and 7 give "2 held", and a list
    // of empty accounts gives "none".
    const auto held = std::count_if(it->second.begin(), it->second.end(), [](const auto& t) { return t.amount != 0; });
    tokens = held == 0 ? std::string("none") : std::to_string(held) + " held";
  }
  // What goes with it: the balance it holds and its keys, for good.
  Paragraph q;
  q.text = {Line("Delete wallet \"" + (w ? w->name : std::string("Unknown")) + "\"?"), Line(),
            Line("Balance: " + (w ? shown_balance(app, *w, BalanceForm::Full) : std::string("unknown"))),
            Line("Tokens: " + (w ? tokens : std::string("unknown"))),
            Line("Its keys are deleted for good: the funds can only be recovered from its seed phrase or private "
                 "key if you exported them.")};
  q.style = fg_bg(c.text, c.bg);
  q.alignment = Alignment::Center;
  q.wrap = Wrap::Words;
  q.render(b[0], buf);
  if (typed) {
    field("> " + ws.input.value() + "_", "Type its name to delete it", fg_bg(c.highlight, c.bg), fg_bg(c.text, c.bg),
          c.error)
        .render(b[1], buf);
  }
  if (ws.status_message) paragraph(Line(*ws.status_message), fg_bg(c.error, c.bg)).render(b[2], buf);
  paragraph(Line("This cannot be undone!"), fg_bg(c.error, c.bg).bold()).render(b[3], buf);
  paragraph(Line(typed ? std::string("[Enter] Delete  [Esc] Cancel")
                       : "[" + key(kb.approve) + "/Enter] Yes, delete  [" + key(kb.deny) + "/Esc] Cancel"),
            fg_bg(c.dim, c.bg))
      .render(b[4], buf);
}

void draw_history(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect area = buf.area();
  // Four rows less than the screen, but at least 10: a 40-row screen gives 36 with a margin of 2.
  // On an 8-row screen the popup is taller than the screen, and the margin below is then set to 0
  // because a negative one would wrap when cast to 16 bits.
  const std::uint16_t h = static_cast<std::uint16_t>(std::max<int>(area.height >= 4 ? area.height - 4 : 0, 10));
  // Nine tenths of the width, rounded down: 120 columns give 108 and a margin of 6 on each side.
  const std::uint16_t w = static_cast<std::uint16_t>(std::uint32_t{area.width} * 90u / 100u);
  const auto rows = zazu_term::split(area, Direction::Vertical,
                                     {Constraint::length(static_cast<std::uint16_t>(h > area.height ? 0 : (area.height - h) / 2)),
                                      Constraint::length(h), Constraint::min(0)});
  const auto cols = zazu_term::split(rows[1], Direction::Horizontal,
                                     {Constraint::length(static_cast<std::uint16_t>((area.width - w) / 2)),
                                      Constraint::length(w), Constraint::min(0)});
  const std::string title = ws.history_loading
                                ? "Transaction History (" + std::string(app.spinner.glyph()) + " loading...)"
                                : std::string("Transaction History");
  const Rect inner = open_popup(buf, cols[1], title, PopupKind::Default, app.theme);
  // The status line (stored history, a failed read) above the keys.
  const std::uint16_t status_rows = ws.status_message ? 1 : 0;
  // The status band has zero rows when there is no message, so the table gets that row and the key
  // hints remain the third band.
  const auto parts = zazu_term::split(inner, Direction::Vertical,
                                      {Constraint::min(3), Constraint::length(status_rows), Constraint::length(1)});
  if (status_rows > 0) paragraph(status_line(app), Style(std::nullopt, c.bg), Alignment::Left).render(parts[1], buf);
  // Rows already present stay on screen during a reload, with the title showing the spinner. The
  // text in the other branch is only for an empty list, and it tells a running fetch from a
  // finished one.
  if (!ws.history_rows.empty()) {
    zazu_term::Table t;
    t.header = zazu_term::Row{{Line("Date"), Line("Dir"), Line("Amount"), Line("Counterparty"), Line("Status")},
                              fg_bg(c.primary, c.bg).bold()};
    for (std::size_t i = 0; i < ws.history_rows.size() && i < parts[0].height; ++i) t.rows.push_back(history_row(app, i));
    // The widths fit what history_row builds: a date has 16 characters and a shortened
    // counterparty 13. The amount column takes what the fixed ones leave.
    t.widths = {Constraint::length(18), Constraint::length(4), Constraint::min(16), Constraint::length(14),
                Constraint::length(6)};
    t.style = fg_bg(c.text, c.bg);
    t.render(parts[0], buf);
  } else {
    paragraph(Line(ws.history_loading ? std::string(app.spinner.glyph()) + " Fetching transaction history..."
                                      : "No transactions found. Press '" +
                                            key(app.config.keybindings.wallet_refresh_balance) + "' to refresh."),
              fg_bg(c.dim, c.bg))
        .render(parts[0], buf);
  }
  const Style k = fg(c.primary).bold(), d = fg(c.dim);
  const auto& kb = app.config.keybindings;
  paragraph(Line(std::vector<Span>{Span(" Esc", k), Span(" back  ", d), Span(key(kb.wallet_refresh_balance), k),
                                   Span(" refresh  ", d), Span(key(kb.clipboard_copy), k), Span(" copy sig  ", d),
                                   Span(key(kb.explorer_url), k), Span(" explorer", d)}),
            fg_bg(c.text, c.bg), Alignment::Left)
      .render(parts[2], buf);
}

// ---------------------------------------------------------------- public

zazu_term::Row wallet_row(const App& app, std::size_t index) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  // The index is not checked; the caller keeps it below the wallet count, as the loop in
  // draw_table does.
  const auto& w = ws.wallets[index];
  const bool sel = index == ws.selected;
  const auto* resolved = ws.network_of(w.id);
  const std::string net = resolved ? zazu_config::wallet::network_tag(*resolved) : std::string(handlers::kNetworkNotKnown);
  std::string balance;
  // A refresh in flight replaces the figure for this wallet alone, so an old balance is not taken
  // for the new one while the request runs.
  if (ws.balance_in_flight.contains(w.id)) balance = std::string(app.spinner.glyph()) + " refreshing...";
  else balance = shown_balance(app, w, BalanceForm::Grouped);
  zazu_term::Row row;
  // The selection and pin marks each take one column whether set or not, so names start at the
  // same place: " *name" for a pinned wallet, "> name" for the selected one.
  row.cells = {Line(chain_label(w.network)), Line(net),
               Line(std::string(sel ? ">" : " ") + (w.pinned ? "*" : " ") + w.name), Line(w.short_address()),
               Line(balance).aligned(Alignment::Right)};
  row.style = sel ? fg_bg(c.sel_fg, c.sel_bg).bold() : fg_bg(c.text, c.bg);
  return row;
}

zazu_term::Row history_row(const App& app, std::size_t index) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  // The index has to be below the number of history rows; nothing here checks it.
  const auto& r = ws.history_rows[index];
  std::string date = "---";
  if (r.timestamp) {
    std::time_t t = static_cast<std::time_t>(*r.timestamp);
    std::tm tm{};
    // The time is shown in UTC, so a timestamp of 0 reads "1970-01-01 00:00". A missing timestamp,
    // or one that cannot be converted, keeps the dashes.
    if (gmtime_r(&t, &tm)) {
      char text[32];
      if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) > 0) date = text;
    }
  }
  const auto direction = zazu_wallet::tx_direction_from_text(r.direction);
  const std::string dir = direction == zazu_wallet::TxDirection::Received ? "↓"
                          : direction == zazu_wallet::TxDirection::Sent   ? "↑"
                                                                          : "?";
  std::string amount = "---";
  if (r.amount) {
    if (!r.token_mint) {
      char text[64];
      // Without a mint the amount is in lamports, a billion to one SOL: 1500000000 prints as
      // "1.5000 SOL". The conversion to double is for display only.
      std::snprintf(text, sizeof text, "%.4f SOL", static_cast<double>(*r.amount) / 1e9);
      amount = text;
    } else {
      // In the token's own decimals when the row keeps them; else its raw units.
      const bool known = r.decimals && *r.decimals >= 0 && *r.decimals <= 255 && *r.amount >= 0;
      // The range checks above make both casts exact: the decimals fit in 8 bits and the amount is
      // not negative. If either check fails the stored number is printed as it is, so 1500000
      // reads "1500000 SPL" when the row has no symbol.
      amount = (known ? zazu_wallet::TokenBalance::format_amount(static_cast<std::uint64_t>(*r.amount),
                                                                 static_cast<std::uint8_t>(*r.decimals))
                      : std::to_string(*r.amount)) +
               " " + r.token_symbol.value_or("SPL");
    }
  }
  std::string cp = "---";
  // Up to 12 characters are shown whole. A longer address keeps its first 6 and last 4 around
  // three dots, 13 characters in all, and its length guarantees that both pieces exist.
  if (r.counterparty) cp = r.counterparty->size() <= 12 ? *r.counterparty : r.counterparty->substr(0, 6) + "..." +
                                                                             r.counterparty->substr(r.counterparty->size() - 4);
  zazu_term::Row row;
  row.cells = {Line(date), Line(dir), Line(amount), Line(cp), Line(r.success ? "OK" : "FAIL")};
  row.style = index == ws.history_selected ? fg_bg(c.sel_fg, c.surface_alt).bold() : fg_bg(c.text, c.bg);
  return row;
}

// Numbers from 1 in the order given, because the order of the words is part of a seed phrase:
// "apple", "pear" become "1. apple", "2. pear".
std::vector<std::string> number_seed_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) out.push_back(std::to_string(i + 1) + ". " + words[i]);
  return out;
}

// `per_line` must be above zero, or the outer loop would never advance on a list that has items.
// Five items with 2 per line give three lines, the last with one item; an empty list gives no
// lines.
std::vector<std::string> group_seed_words(const std::vector<std::string>& items, std::size_t per_line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items.size(); i += per_line) {
    std::string line;
    for (std::size_t j = i; j < items.size() && j < i + per_line; ++j) {
      if (j > i) line += "  ";
      line += items[j];
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::optional<QrMatrix> qr_module_rows(std::string_view text) {
  // The encoder takes a C string, and a string_view need not end in a null character, hence the
  // copy.
  const std::string s(text);
  // Version 0 lets the library pick the smallest code that holds the text at error correction
  // level M. The 8-bit mode keeps upper and lower case apart, which Base58 addresses depend on. A
  // null result becomes nullopt for the caller.
  QRcode* code = QRcode_encodeString8bit(s.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  QrMatrix m;
  const auto n = static_cast<std::size_t>(code->width);
  m.assign(n, std::vector<bool>(n, false));
  // The library stores one byte for each module, row by row, and only the lowest bit says whether
  // it is dark; the other bits describe the module's role and have to be masked off.
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) m[y][x] = (code->data[y * n + x] & 1) != 0;
  // The matrix holds its own copy by now, so the library's code can be released and the result
  // outlives it.
  QRcode_free(code);
  return m;
}

// A text line holds two module rows, and the sum is rounded up for an odd side. With a quiet zone
// of 2, a 21-module code would be 25 rows high and take 13 lines.
std::size_t qr_line_count(const QrMatrix& m) { return (m.size() + 2 * kQrQuietZone + 1) / 2; }

void draw_qr(Buffer& buf, Rect area, const QrMatrix& m) {
  const std::size_t n = m.size();
  const std::size_t side = n + 2 * kQrQuietZone;
  const std::size_t lines = qr_line_count(m);
  // Dark modules black, light ones white, whatever the theme: a camera needs
  // dark on light, and the quiet zone around the code light too.
  const Color dark = Color::rgb(0, 0, 0), light = Color::rgb(255, 255, 255);
  // Takes coordinates that include the quiet zone and answers false, a light module, for anything
  // outside the code. The first test must come before the subtraction, as these unsigned values
  // would wrap below zero. The unpaired lower half of the last line on an odd side also comes out
  // light this way.
  auto module = [&](std::size_t r, std::size_t col) {
    if (r < kQrQuietZone || col < kQrQuietZone) return false;
    const std::size_t y = r - kQrQuietZone, x = col - kQrQuietZone;
    return y < n && x < n && m[y][x];
  };
  // Centred when the area is wider than the code; otherwise it starts at the left edge, and the
  // loops stop at the area's right and bottom edges.
  const std::size_t x0 = area.x + (area.width > side ? (area.width - side) / 2 : 0);
  for (std::size_t k = 0; k < lines && k < area.height; ++k) {
    const auto y = static_cast<std::uint16_t>(area.y + k);
    for (std::size_t col = 0; col < side; ++col) {
      const std::size_t x = x0 + col;
      if (x >= area.right()) break;
      const bool up = module(2 * k, col), down = module(2 * k + 1, col);
      // Each cell shows two modules, the upper and the lower half, which keeps them roughly square
      // in a terminal. The glyph paints the dark halves in the foreground and the light background
      // fills the rest, so a space is two light modules.
      const char* glyph = up && down ? "█" : up ? "▀" : down ? "▄" : " ";
      buf.set_symbol(static_cast<std::uint16_t>(x), y, glyph, Style(dark, light));
    }
  }
}

// Draws the table alone; the popups have their own functions, which have to run after this one to
// appear over it.
void draw(Buffer& buf, const App& app, Rect area) { draw_table(buf, app, area); }

}  // namespace zazu_tui::ui::wallet
