// The Wallets screen's creation and import popups: chain and network, name,
// import method, derivation, seed phrase, private key, the scan of a seed's
// accounts, its candidates and an account index typed by hand.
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

// Shows the account index as x', a placeholder rather than a number. SolanaCli takes its key
// without a path, so it gets a note in parentheses. The seed and account index popups both print
// this text, so a new derivation type needs a case here.
std::string derivation_template(DerivationType d) {
  switch (d) {
    case DerivationType::Bip44: return "m/44'/501'/x'/0'";
    case DerivationType::SolanaCli: return "(raw seed)";
    case DerivationType::Legacy: return "m/44'/501'/x'";
    case DerivationType::LedgerLive: return "m/44'/501'/x'/0'/0'";
  }
  // Reached just for a value outside the four cases; the caller then prints empty parentheses.
  return "";
}

}  // namespace

// The popup is centred on the buffer's own area, so the passed Rect stays unnamed.
// chain_network_row decides the focus: 0 is the chain row, 1 the network row.
void draw_chain_network(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 55, 14),
                 ws.create_mode ? "Select Chain & Network (New Wallet)" : "Select Chain & Network (Import)",
                 PopupKind::Default, app.theme);
  const auto b = bands(inner, {2, 3, 3, 2, 2});
  paragraph(Line("Use ←/→ to change, ↑/↓ to navigate"), fg_bg(c.text, c.bg)).render(b[0], buf);
  // Focus shows in three places at once: the arrow, the bold highlighted text and the border
  // colour. The two blanks stand in for the arrow so that the text does not shift sideways when
  // focus moves.
  auto row = [&](std::size_t i, std::string text, Rect r) {
    const bool focus = ws.chain_network_row == i;
    const Style s = focus ? fg(c.highlight).bold() : fg(c.text);
    field(std::string(focus ? "▶ " : "  ") + text, "", s, Style(), focus ? c.highlight : c.dim).render(r, buf);
  };
  // Indexed by the numeric value of chain_choice, so the order must follow that enum, and a new
  // chain needs an entry here or the lookup reads past the end.
  const char* chains[] = {"SOL (Solana)", "BTC (Bitcoin)", "ETH (Ethereum)"};
  row(0, std::string("Chain: ◄ ") + chains[static_cast<int>(ws.chain_choice)] + " ►", b[1]);
  row(1, "Network: ◄ " + std::string(zazu_config::wallet::upper_text(ws.network_choice)) + " ►", b[2]);
  if (ws.status_message) {
    Paragraph p = paragraph(status_line(app), Style(std::nullopt, c.bg));
    p.render(b[3], buf);
  }
  paragraph(Line("[Enter] Continue  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

void draw_create_name(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 50, 14), "Create New Wallet", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 3, 3, 2});
  paragraph(Line("Enter wallet name:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  // The underscore is a drawn cursor joined to the end of the name, not part of the value; "main"
  // shows as "> main_".
  field("> " + app.wallet_state.input.value() + "_", "Wallet Name", fg_bg(c.highlight, c.bg), fg_bg(c.text, c.bg),
        std::nullopt)
      .render(b[1], buf);
  paragraph(Line("Network: Solana (SOL)"), fg_bg(c.primary, c.bg)).render(b[2], buf);
  paragraph(Line("[Enter] Continue  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[3], buf);
}

// The letters in brackets are labels and nothing here reads a key, so they have to match the keys
// the dialog's handler accepts.
void draw_import_method(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 50, 12), "Import Wallet", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 2, 2, 2});
  paragraph(Line("Choose import method:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  paragraph(option(app, "[P]", " Private key"), Style()).render(b[1], buf);
  paragraph(option(app, "[S]", " Seed phrase (12/24 words)"), Style()).render(b[2], buf);
  paragraph(Line("[Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[3], buf);
}

// The paths here are written out as literals for the first account: the Bip44 template
// m/44'/501'/x'/0' with x = 0 gives m/44'/501'/0'/0'. A change to derivation_template does not
// reach them.
void draw_derivation(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 65, 18), "Select Wallet Type", PopupKind::Default, app.theme);
  const auto b = bands(inner, {3, 4, 4, 3, 2});
  Paragraph q;
  q.text = {Line("Where was this seed phrase created?"), Line("(Different wallets use different derivation methods)")};
  q.style = fg_bg(c.text, c.bg);
  q.alignment = Alignment::Center;
  q.wrap = Wrap::Words;
  q.render(b[0], buf);
  Paragraph o1;
  o1.text = {option(app, "[B]", " Web/Mobile Wallet ", "(recommended)", fg_bg(c.success, c.bg)),
             Line("Phantom, Backpack, Solflare, Trust Wallet, etc.", fg_bg(c.dim, c.bg)),
             Line("Path: m/44'/501'/0'/0'", fg_bg(c.dim, c.bg))};
  o1.alignment = Alignment::Center;
  o1.render(b[1], buf);
  Paragraph o2;
  o2.text = {option(app, "[S]", " Solana CLI"), Line("solana-keygen recover / generate", fg_bg(c.dim, c.bg)),
             Line("Path: (raw seed)", fg_bg(c.dim, c.bg))};
  o2.alignment = Alignment::Center;
  o2.render(b[2], buf);
  paragraph(Line("Using the wrong type will result in a different wallet address!"), fg_bg(c.highlight, c.bg))
      .render(b[3], buf);
  paragraph(Line("[Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

namespace {

// The typed secret as shown: masked unless the human asked to see it.
std::string shown_secret(const App& app) {
  const auto& ws = app.wallet_state;
  if (ws.show_secret_input) return std::string(ws.secret_input.view());
  // One star for each unit of size(), so the human still sees typing and deleting take effect
  // while the text is hidden.
  return std::string(ws.secret_input.size(), '*');
}

// Counts the steps from blank to non-blank, so leading, trailing and repeated blanks add nothing:
// "  ab  cd " gives 2 and an empty text 0. The words themselves are not checked against a word
// list.
std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // decode_utf8 moves pos itself; the loop has no other increment and ends only because of that.
    // A character that fails to decode counts as part of a word, not as a blank.
    auto ch = zazu_base::decode_utf8(text, pos);
    const bool space = ch && zazu_base::is_white_space(*ch);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// The `unfocused` colour applies just while the row lacks focus. The text follows the box
// directly, so callers start it with a blank.
Line checkbox_row(const App& app, bool focus, bool checked, std::string text, Color unfocused) {
  const auto c = colors_of(app.theme);
  const Style s = focus ? fg(c.highlight).bold() : fg(unfocused);
  return Line(std::string(focus ? "▶ " : "  ") + (checked ? "[x]" : "[ ]") + text, s);
}

}  // namespace

// Focus numbers run 0 for the phrase and 1 for the manual box. The derivation row takes 2 when it
// exists, which moves the show box from 2 to 3. The code that moves import_seed_field must number
// the rows the same way.
void draw_import_seed(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const bool manual = ws.manual_derivation;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 70, manual ? 21 : 19), "Import from Seed Phrase",
                                PopupKind::Success, app.theme);
  // The derivation row adds one band of two rows, and the popup grows by the same two: the bands
  // sum to 19 in a height of 21, or to 17 in 19. Change both together.
  const auto b = manual ? bands(inner, {2, 5, 2, 2, 2, 2, 2, 2}) : bands(inner, {2, 5, 2, 2, 2, 2, 2});
  paragraph(Line("Enter 12 or 24 words separated by spaces:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  const bool focus0 = ws.import_seed_field == 0;
  Paragraph seed = field("> " + shown_secret(app) + (focus0 ? "▌" : ""), "Seed Phrase", fg_bg(c.highlight, c.bg),
                         fg_bg(c.text, c.bg), focus0 ? c.highlight : c.dim);
  // A phrase of 24 words can outgrow one line, so it wraps within its five-row band.
  seed.wrap = Wrap::Words;
  seed.render(b[1], buf);
  // The message and the word count share one band, so the count is hidden for as long as a message
  // is set.
  if (ws.status_message)
    paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  else
    paragraph(Line("Words: " + std::to_string(word_count(ws.secret_input.view())) + " (need 12 or 24)"),
              fg_bg(c.primary, c.bg))
        .render(b[2], buf);
  // The first three bands are fixed; from here each row takes the next one. That lets the optional
  // derivation row push the rest down: the show box lands in b[5] in manual mode and in b[4]
  // otherwise.
  std::size_t i = 3;
  paragraph(checkbox_row(app, ws.import_seed_field == 1, manual,
                         std::string(" Manual derivation ") +
                             (manual ? "(manual: skip auto-detect)" : "(auto: check all derivations)"),
                         c.text),
            Style())
      .render(b[i++], buf);
  if (manual) {
    const bool f = ws.import_seed_field == 2;
    paragraph(Line(std::string(f ? "▶ " : "  ") +
                       "Derivation: " + std::string(handlers::derivation_label(ws.derivation_type)) + " (" +
                       derivation_template(ws.derivation_type) + ")",
                   f ? fg(c.highlight).bold() : fg(c.primary)),
              Style())
        .render(b[i++], buf);
  }
  // Has to equal the focus number, not the band index: 3 after the derivation row, 2 without it.
  const std::size_t show_row = manual ? 3 : 2;
  paragraph(checkbox_row(app, ws.import_seed_field == show_row, ws.show_secret_input, " Show seed phrase", c.text),
            Style())
      .render(b[i++], buf);
  paragraph(Line("Warning: Never share your seed phrase!"), fg_bg(c.error, c.bg)).render(b[i++], buf);
  paragraph(Line("[Tab/↑↓] Navigate  [Space/Enter] Toggle  [Enter] Import  [Esc] Cancel"), fg_bg(c.dim, c.bg))
      .render(b[i++], buf);
}

// Reads the same secret_input and show_secret_input as the seed popup, so what one leaves there
// the other would show. Focus is 0 for the key and 1 for the show box. The key's format is not
// judged here; a complaint arrives through status_message.
void draw_import_key(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 70, 18), "Import from Private Key", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 6, 2, 2, 2, 2});
  paragraph(Line("Enter private key (base58 or hex):"), fg_bg(c.text, c.bg)).render(b[0], buf);
  const bool focus0 = ws.import_privkey_field == 0;
  Paragraph k = field("> " + shown_secret(app) + (focus0 ? "▌" : ""), "Private Key", fg_bg(c.highlight, c.bg),
                      fg_bg(c.text, c.bg), focus0 ? c.highlight : c.dim);
  k.wrap = Wrap::Words;
  k.render(b[1], buf);
  paragraph(checkbox_row(app, ws.import_privkey_field == 1, ws.show_secret_input, " Show private key", c.text), Style())
      .render(b[2], buf);
  // As in the seed popup, a message replaces the figure. With the key masked, the length is a
  // quick way to notice a paste that was cut short.
  if (ws.status_message)
    paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[3], buf);
  else
    paragraph(Line("Length: " + std::to_string(ws.secret_input.size()) + " chars"), fg_bg(c.primary, c.bg))
        .render(b[3], buf);
  paragraph(Line("Warning: Never share your private key!"), fg_bg(c.error, c.bg)).render(b[4], buf);
  paragraph(Line("[Tab/↑↓] Navigate  [Space] Toggle  [Enter] Submit  [Esc] Cancel"), fg_bg(c.dim, c.bg))
      .render(b[5], buf);
}

void draw_scan(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 50, 8), "Smart Import - Checking Balances",
                                PopupKind::Default, app.theme);
  const auto b = bands(inner, {2, 2, 2});
  paragraph(Line(std::string(app.spinner.glyph()) + " Checking balances for all derivation types..."),
            fg_bg(c.text, c.bg))
      .render(b[0], buf);
  // The status message serves as progress text here, hence the highlight colour instead of the
  // error colour the import forms give it.
  paragraph(Line(app.wallet_state.status_message.value_or("Please wait...")), fg_bg(c.highlight, c.bg))
      .render(b[1], buf);
  paragraph(Line("[Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[2], buf);
}

void draw_candidates(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const std::size_t n = ws.derivation_candidates.size();
  // Three rows for each account plus eight for the rest, capped at 24: 2 accounts give 14, 5 give
  // 23, and 6 would need 26 but get 24. Past the cap the list has to scroll.
  const auto height = static_cast<std::uint16_t>(std::min<std::size_t>(3 * n + 8, 24));
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 70, height), "Select Account", PopupKind::Default, app.theme);
  std::vector<Constraint> cs{Constraint::length(2)};
  for (std::size_t i = 0; i < n; ++i) cs.push_back(Constraint::length(3));
  cs.push_back(Constraint::length(2));
  cs.push_back(Constraint::length(2));
  const auto b = zazu_term::split(inner, Direction::Vertical, std::span<const Constraint>(cs.data(), cs.size()));
  paragraph(Line(ws.status_message.value_or("Select derivation type:")), fg_bg(c.text, c.bg)).render(b[0], buf);
  // The list scrolls to keep the highlighted account in view.
  const std::size_t fit = inner.height > 6 ? (inner.height - 6) / 3 : 1;
  // The selection sits on the last visible row once the list scrolls. With an inner height of 22,
  // fit is (22 - 6) / 3 = 5: selecting index 4 keeps first at 0, index 5 makes it 1 and index 7
  // makes it 3.
  const std::size_t first = ws.candidate_selected >= fit ? ws.candidate_selected + 1 - fit : 0;
  Rect at = b[0];
  // Entries are placed by hand from below the heading, because the first one drawn is `first`, not
  // necessarily account 0.
  std::uint16_t y = static_cast<std::uint16_t>(b[0].y + b[0].height);
  for (std::size_t i = first; i < n && i < first + fit; ++i) {
    const auto& cand = ws.derivation_candidates[i];
    const bool hl = i == ws.candidate_selected;
    std::string balance;
    Color bc = c.dim;
    // Failure is tested before the missing balance, otherwise a failed check without a value would
    // read as still checking. A missing balance and a balance of zero are different states, and
    // the value is read only once it is known to be there.
    if (cand.balance_failed) {
      balance = " (balance check failed)";
      bc = c.error;
    } else if (!cand.balance) {
      balance = " (checking...)";
    } else if (*cand.balance == 0) {
      balance = " (0 SOL)";
    } else {
      char text[64];
      // Balances are in lamports, 1e9 to one SOL: 1500000000 prints as 1.500000. Six decimals
      // round tiny amounts away, so 1 lamport prints as 0.000000, though in the success colour,
      // unlike a true zero.
      std::snprintf(text, sizeof text, " (%.6f SOL)", static_cast<double>(*cand.balance) / 1e9);
      balance = text;
      bc = c.success;
    }
    Paragraph p;
    // Two lines of text in a three-row slot; the third row stays blank and separates the accounts.
    p.text = {Line(std::vector<Span>{
                  Span(std::string(hl ? "▶ " : "  ") + std::string(handlers::derivation_label(cand.derivation_type)) + " ",
                       hl ? fg(c.highlight).bold() : fg(c.text)),
                  Span("(" + zazu_wallet::keygen::path_string_with_account(cand.derivation_type, cand.account) + ")",
                       fg(c.dim))}),
              Line(std::vector<Span>{Span("    "), Span(cand.address, fg(c.primary)), Span(balance, fg(bc))})};
    p.style = fg_bg(c.text, c.bg);
    // Clips the entry to the rows left in the popup: with two left the height is 2. The lower
    // bound of 0 matters because a negative difference cast to 16 bits would become a huge height.
    const Rect r{at.x, y, at.width, static_cast<std::uint16_t>(std::min<int>(3, std::max(0, inner.bottom() - y)))};
    p.render(r, buf);
    y = static_cast<std::uint16_t>(y + 3);
  }
  // Anchored to the bottom edge, so the hint stays put while the list scrolls. These four rows and
  // the two of the heading are the six that `fit` sets aside. The test keeps the unsigned
  // subtraction from wrapping near the top of the screen.
  const Rect hint{inner.x, static_cast<std::uint16_t>(inner.bottom() > 4 ? inner.bottom() - 4 : inner.y), inner.width, 2};
  paragraph(Line("[↑/↓] Navigate  [Enter] Select  [m] Manual index  [Esc] Cancel"), fg_bg(c.dim, c.bg))
      .render(hint, buf);
}

namespace {

// Accepts digits with one optional leading plus: "+7" gives 7, while "", "+", "-1" and "1a" give
// none. It serves the path preview and reports no error itself.
std::optional<std::uint32_t> preview_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    // Tested after each digit, so v never exceeds 32 bits before the next multiplication and the
    // 64-bit sum cannot overflow. 4294967295 passes, 4294967296 gives none.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Redraws the path from the typed text each time, so the human sees the effect of an index before
// confirming it.
void draw_account_index(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const DerivationType d = ws.account_index_derivation_type;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 60, 12), "Manual Account Index", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 2, 2, 1, 3, 2});
  paragraph(Line("Derivation: " + std::string(handlers::derivation_label(d)) + " (" + derivation_template(d) + ")"),
            fg_bg(c.text, c.bg))
      .render(b[0], buf);
  // SolanaCli has no account in its derivation, so a note replaces the path. For the other types,
  // text that does not parse, the empty box included, previews account 0.
  const std::string preview =
      d == DerivationType::SolanaCli
          ? std::string("(this derivation doesn't support account indices)")
          : zazu_wallet::keygen::path_string_with_account(d, preview_index(ws.account_index_input.value()).value_or(0));
  paragraph(Line("Path: " + preview), fg_bg(c.highlight, c.bg)).render(b[1], buf);
  if (ws.status_message) paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  paragraph(Line("Enter account index (0-999999):"), fg_bg(c.text, c.bg)).render(b[3], buf);
  // This is the popup's single input, so the cursor mark needs no focus test.
  Paragraph f = paragraph(Line(ws.account_index_input.value() + "▌"), fg_bg(c.success, c.bg));
  Block fb = Block::bordered();
  fb.border_style = fg(c.primary);
  f.block = fb;
  f.render(b[4], buf);
  paragraph(Line("[Enter] Confirm  [Esc] Back"), fg_bg(c.dim, c.bg)).render(b[5], buf);
}

}  // namespace zazu_tui::ui::wallet
