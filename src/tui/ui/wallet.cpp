// The Wallets screen: the wallets table, and the popups of the wallet
// dialogs drawn over the whole frame (details and settings, creation and
// import, protection and passwords, secrets, receive, rename, delete,
// history).
#include "tui/ui/wallet.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <qrencode.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/wallet_dialogs.hpp"

namespace zazu_tui::ui::wallet {

using app::WalletView;
using zazu_term::Alignment;
using zazu_term::Constraint;
using zazu_term::Direction;
using zazu_term::Paragraph;
using zazu_term::Wrap;
using zazu_wallet::keygen::DerivationType;

namespace {

// The colour roles these popups are drawn with.
struct Colors {
  Color text, dim, primary, highlight, success, error, accent, bg, surface_alt, sel_fg, sel_bg;
};
Colors colors_of(const Theme& t) {
  return {t.text, t.overlay0, t.sapphire, t.yellow, t.green, t.red, t.accent, t.base, t.surface1, t.selection_fg, t.selection_bg};
}

std::vector<Rect> bands(Rect inner, std::initializer_list<std::uint16_t> heights) {
  std::vector<Constraint> cs;
  for (auto h : heights) cs.push_back(Constraint::length(h));
  return zazu_term::split(inner, Direction::Vertical, std::span<const Constraint>(cs.data(), cs.size()));
}

const zazu_wallet::Wallet* selected(const App& app) { return handlers::selected_wallet(app); }

std::string chain_label(zazu_wallet::Network n) {
  switch (n) {
    case zazu_wallet::Network::Solana: return "SOL";
    case zazu_wallet::Network::Bitcoin: return "BTC";
    case zazu_wallet::Network::Ethereum: return "ETH";
  }
  return "SOL";
}

std::string upper(std::string s) {
  for (char& c : s) c = zazu_base::ascii_upper(c);
  return s;
}

std::string key(const zazu_config::KeyCombo& c) { return combo(c); }

Paragraph field(std::string text, std::string_view title, Style text_style, Style block_style, std::optional<Color> border) {
  Paragraph p = paragraph(Line(std::move(text), text_style), text_style, Alignment::Left);
  Block b = title.empty() ? Block::bordered() : titled_block(title, block_style);
  b.style = block_style;
  if (border) b.border_style = fg(*border);
  p.block = b;
  return p;
}

std::string status_text(const App& app) { return app.wallet_state.status_message.value_or(""); }

// ---------------------------------------------------------------- table

Line status_line(const App& app);

void draw_table(Buffer& buf, const App& app, Rect area) {
  const Theme& t = app.theme;
  const auto c = colors_of(t);
  Block outer = titled_block("Wallets", fg_bg(c.text, c.bg));
  outer.render(area, buf);
  Rect inner = outer.inner(area);
  const auto& ws = app.wallet_state;
  // The screen's status line (results of the list's keys and of the dialogs
  // that closed) on the last row.
  if (ws.status_message && inner.height > 2) {
    inner.height = static_cast<std::uint16_t>(inner.height - 1);
    paragraph(status_line(app), Style(std::nullopt, c.bg), Alignment::Left)
        .render(Rect{inner.x, static_cast<std::uint16_t>(inner.y + inner.height), inner.width, 1}, buf);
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
  for (std::size_t i = 0; i < ws.wallets.size() && i < visible; ++i) table.rows.push_back(wallet_row(app, i));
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
  const bool sel = index == ws.details_row;
  std::vector<Span> spans;
  const Style bg = Style(std::nullopt, c.bg);
  if (sel) {
    spans.emplace_back("> ", fg_bg(c.highlight, c.bg).bold());
    spans.emplace_back(std::string(label) + ": ", fg_bg(c.text, c.bg).bold());
    if (kind == 0 && ws.details_editing) {
      spans.emplace_back(ws.details_input.value() + "_", fg_bg(c.primary, c.bg).bold());
    } else if (kind == 2) {
      spans.emplace_back(std::move(value), fg_bg(c.dim, c.bg));
    } else {
      spans.emplace_back(std::move(value), fg_bg(c.highlight, c.bg).bold());
    }
    if (kind == 1) spans.emplace_back(" ◄►", fg(c.dim));
  } else {
    spans.emplace_back("  ", fg_bg(c.dim, c.bg));
    spans.emplace_back(std::string(label) + ": ", fg_bg(c.dim, c.bg));
    spans.emplace_back(std::move(value), fg_bg(kind == 1 ? c.primary : kind == 2 ? c.dim : c.text, c.bg));
  }
  (void)bg;
  lines.emplace_back(std::move(spans));
}

std::string default_rpc_for(const std::string& cluster) {
  using zazu_config::wallet::SolanaNetwork;
  auto net = zazu_config::wallet::parse_network(cluster).value_or(SolanaNetwork::Devnet);
  switch (net) {
    case SolanaNetwork::Devnet: return std::string(zazu_config::wallet::kDevnetRpcUrl);
    case SolanaNetwork::Testnet: return std::string(zazu_config::wallet::kTestnetRpcUrl);
    case SolanaNetwork::Mainnet: return std::string(zazu_config::wallet::kMainnetRpcUrl);
    case SolanaNetwork::Custom: return "N/A";
  }
  return "N/A";
}

void draw_tokens(Buffer& buf, const App& app, Rect area, const zazu_wallet::Wallet& w) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  Block b = titled_block("SPL Tokens", fg_bg(c.text, c.bg));
  b.render(area, buf);
  const Rect inner = b.inner(area);
  auto message = [&](std::string text) { paragraph(Line(std::move(text)), fg_bg(c.dim, c.bg)).render(inner, buf); };
  if (ws.tokens_loading) return message(std::string(app.spinner.glyph()) + " Loading token accounts...");
  auto it = ws.token_lists.find(w.id);
  if (it == ws.token_lists.end()) return message("Press [o] to load token accounts");
  const auto& list = it->second;
  if (list.empty()) return message("No SPL token accounts found");
  const bool hide = app.config.settings.hide_balance;
  std::vector<Line> lines;
  lines.emplace_back(std::vector<Span>{
      Span(pad_right("Token", 44), fg_bg(c.dim, c.bg)),
      Span(std::string(12 - std::min<std::size_t>(12, 7), ' ') + "Balance" +
               (ws.selected_token ? " [t=transfer]" : " [Tab=select]"),
           fg_bg(c.dim, c.bg))});
  const std::size_t h = inner.height, n = list.size();
  if (h >= 2) {
    const std::size_t rows = n <= h - 1 ? h - 1 : h - 2;
    for (std::size_t i = ws.token_scroll; i < n && i < ws.token_scroll + rows; ++i) {
      const auto& tk = list[i];
      const bool sel = ws.selected_token && *ws.selected_token == i;
      std::string label = sel ? "> " : "  ";
      if (tk.name && tk.symbol) label += *tk.name + " (" + *tk.symbol + ")";
      else if (tk.name) label += *tk.name;
      else if (tk.symbol) label += *tk.symbol;
      else label += tk.short_mint();
      std::string amount = hide ? "******" : tk.amount != 0 ? tk.amount_ui : "[empty]";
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
      const std::size_t first = ws.token_scroll + 1, last = std::min(ws.token_scroll + h - 2, n);
      lines.emplace_back(" (" + std::to_string(first) + "-" + std::to_string(last) + " of " + std::to_string(n) + ")",
                         fg_bg(c.dim, c.bg));
    }
  }
  Paragraph p;
  p.text = std::move(lines);
  p.style = fg_bg(c.text, c.bg);
  p.render(inner, buf);
}

}  // namespace

void draw_details(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const auto& kb = app.config.keybindings;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 75, 34), "Wallet Details", PopupKind::Default, app.theme);
  const auto parts = bands(inner, {2, 3, 3, 10, 9, 3});
  if (const auto* w = selected(app)) {
    const std::string network = w->custom_cluster ? upper(*w->custom_cluster)
                                                  : std::string(handlers::network_label(app.config.wallet.solana.network));
    paragraph(Line(truncate_str(w->name, 25) + " (" + chain_label(w->network) + " - " + network + ")"),
              fg_bg(c.primary, c.bg))
        .render(parts[0], buf);
    Paragraph addr = paragraph(Line(w->public_address), fg_bg(c.highlight, c.bg).bold());
    addr.wrap = Wrap::Words;
    addr.block = titled_block("Address", fg_bg(c.text, c.bg));
    addr.render(parts[1], buf);
    Paragraph bal = paragraph(Line(app.config.settings.hide_balance ? std::string("******") : w->format_balance()),
                              fg_bg(c.success, c.bg).bold());
    bal.block = titled_block("Balance", fg_bg(c.text, c.bg));
    bal.render(parts[2], buf);
    std::vector<Line> rows;
    const std::string cluster = w->custom_cluster.value_or("");
    settings_row(rows, app, 0, "Network", w->custom_cluster ? upper(cluster) : std::string("DEVNET"), 1);
    if (zazu_base::ascii_lower(cluster) == "custom")
      settings_row(rows, app, 1, "RPC URL", w->custom_rpc_url.value_or("(enter URL)"), 0);
    else
      settings_row(rows, app, 1, "RPC URL", default_rpc_for(w->custom_cluster.value_or("devnet")) + " [auto]", 2);
    settings_row(rows, app, 2, "Auto-Refresh",
                 w->auto_refresh_secs == 0 ? std::string("Disabled") : std::to_string(w->auto_refresh_secs) + " seconds", 0);
    const char* prot = w->protection_level == zazu_wallet::ProtectionLevel::Cleartext ? "CLEARTEXT (no password)"
                       : w->protection_level == zazu_wallet::ProtectionLevel::Password ? "PASSWORD"
                                                                                         : "KEYFILE";
    settings_row(rows, app, 3, "Protection", prot, 1);
    if (w->protection_level == zazu_wallet::ProtectionLevel::KeyFile) {
      if (w->key_file_path) settings_row(rows, app, 4, "Key File", *w->key_file_path, 2);
      auto hash = w->keyfile_hash();
      settings_row(rows, app, 5, "Key Hash", hash ? "sha256:" + *hash : std::string("unavailable"), 2);
    }
    Paragraph settings;
    settings.text = std::move(rows);
    settings.style = fg_bg(c.text, c.bg);
    settings.wrap = Wrap::Words;
    settings.block = titled_block("Wallet Settings", fg_bg(c.text, c.bg));
    settings.render(parts[3], buf);
    draw_tokens(buf, app, parts[4], *w);
  }
  const std::string footer =
      ws.details_editing
          ? std::string("Enter Save | Esc Cancel")
          : "[" + key(kb.wallet_refresh_balance) + "] Bal | [" + key(kb.wallet_receive) + "] Recv | [" +
                key(kb.wallet_transfer) + "] Xfer | [" + key(kb.wallet_airdrop) + "] Airdrop | [" +
                key(kb.wallet_toggle_tokens) + "] Tokens [" + key(kb.wallet_close_empty) + "] Close empty | Esc Back";
  paragraph(Line(footer), fg_bg(c.dim, c.bg)).render(parts[5], buf);
  if (ws.status_message && parts[5].height > 1) {
    Rect line{parts[5].x, static_cast<std::uint16_t>(parts[5].y + 1), parts[5].width, 1};
    paragraph(Line(*ws.status_message), fg_bg(c.highlight, c.bg)).render(line, buf);
  }
}

namespace {

// ---------------------------------------------------------------- creation and import

std::string derivation_template(DerivationType d) {
  switch (d) {
    case DerivationType::Bip44: return "m/44'/501'/x'/0'";
    case DerivationType::SolanaCli: return "(raw seed)";
    case DerivationType::Legacy: return "m/44'/501'/x'";
    case DerivationType::LedgerLive: return "m/44'/501'/x'/0'/0'";
  }
  return "";
}

Line status_line(const App& app) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const char* prefix = "[OK] ";
  Color col = c.success;
  if (ws.status_kind == app::StatusKind::Notice) prefix = "[!] ", col = c.highlight;
  if (ws.status_kind == app::StatusKind::Error) prefix = "[ERR] ", col = c.error;
  return Line(prefix + status_text(app), fg_bg(col, c.bg));
}

}  // namespace

void draw_chain_network(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 55, 14),
                 ws.create_mode ? "Select Chain & Network (New Wallet)" : "Select Chain & Network (Import)",
                 PopupKind::Default, app.theme);
  const auto b = bands(inner, {2, 3, 3, 2, 2});
  paragraph(Line("Use ←/→ to change, ↑/↓ to navigate"), fg_bg(c.text, c.bg)).render(b[0], buf);
  auto row = [&](std::size_t i, std::string text, Rect r) {
    const bool focus = ws.chain_network_row == i;
    const Style s = focus ? fg(c.highlight).bold() : fg(c.text);
    field(std::string(focus ? "▶ " : "  ") + text, "", s, Style(), focus ? c.highlight : c.dim).render(r, buf);
  };
  const char* chains[] = {"SOL (Solana)", "BTC (Bitcoin)", "ETH (Ethereum)"};
  row(0, std::string("Chain: ◄ ") + chains[static_cast<int>(ws.chain_choice)] + " ►", b[1]);
  row(1, "Network: ◄ " + std::string(handlers::network_label(ws.network_choice)) + " ►", b[2]);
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
  field("> " + app.wallet_state.input.value() + "_", "Wallet Name", fg_bg(c.highlight, c.bg), fg_bg(c.text, c.bg),
        std::nullopt)
      .render(b[1], buf);
  paragraph(Line("Network: Solana (SOL)"), fg_bg(c.primary, c.bg)).render(b[2], buf);
  paragraph(Line("[Enter] Continue  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[3], buf);
}

namespace {

Line option(const App& app, std::string_view k, std::string_view text, std::string_view note = {}, Style note_style = {}) {
  const auto c = colors_of(app.theme);
  std::vector<Span> spans{Span(std::string(k), fg_bg(c.highlight, c.bg).bold()), Span(std::string(text), fg_bg(c.text, c.bg))};
  if (!note.empty()) spans.emplace_back(std::string(note), note_style);
  return Line(std::move(spans));
}

}  // namespace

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
  return std::string(ws.secret_input.size(), '*');
}

std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    auto ch = zazu_base::decode_utf8(text, pos);
    const bool space = ch && zazu_base::is_white_space(*ch);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

Line checkbox_row(const App& app, bool focus, bool checked, std::string text, Color unfocused) {
  const auto c = colors_of(app.theme);
  const Style s = focus ? fg(c.highlight).bold() : fg(unfocused);
  return Line(std::string(focus ? "▶ " : "  ") + (checked ? "[x]" : "[ ]") + text, s);
}

}  // namespace

void draw_import_seed(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const bool manual = ws.manual_derivation;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 70, manual ? 21 : 19), "Import from Seed Phrase",
                                PopupKind::Success, app.theme);
  const auto b = manual ? bands(inner, {2, 5, 2, 2, 2, 2, 2, 2}) : bands(inner, {2, 5, 2, 2, 2, 2, 2});
  paragraph(Line("Enter 12 or 24 words separated by spaces:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  const bool focus0 = ws.import_seed_field == 0;
  Paragraph seed = field("> " + shown_secret(app) + (focus0 ? "▌" : ""), "Seed Phrase", fg_bg(c.highlight, c.bg),
                         fg_bg(c.text, c.bg), focus0 ? c.highlight : c.dim);
  seed.wrap = Wrap::Words;
  seed.render(b[1], buf);
  if (ws.status_message)
    paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  else
    paragraph(Line("Words: " + std::to_string(word_count(ws.secret_input.view())) + " (need 12 or 24)"),
              fg_bg(c.primary, c.bg))
        .render(b[2], buf);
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
  const std::size_t show_row = manual ? 3 : 2;
  paragraph(checkbox_row(app, ws.import_seed_field == show_row, ws.show_secret_input, " Show seed phrase", c.text),
            Style())
      .render(b[i++], buf);
  paragraph(Line("Warning: Never share your seed phrase!"), fg_bg(c.error, c.bg)).render(b[i++], buf);
  paragraph(Line("[Tab/↑↓] Navigate  [Space/Enter] Toggle  [Enter] Import  [Esc] Cancel"), fg_bg(c.dim, c.bg))
      .render(b[i++], buf);
}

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
  paragraph(Line(app.wallet_state.status_message.value_or("Please wait...")), fg_bg(c.highlight, c.bg))
      .render(b[1], buf);
  paragraph(Line("[Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[2], buf);
}

void draw_candidates(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const std::size_t n = ws.derivation_candidates.size();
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
  const std::size_t first = ws.candidate_selected >= fit ? ws.candidate_selected + 1 - fit : 0;
  Rect at = b[0];
  std::uint16_t y = static_cast<std::uint16_t>(b[0].y + b[0].height);
  for (std::size_t i = first; i < n && i < first + fit; ++i) {
    const auto& cand = ws.derivation_candidates[i];
    const bool hl = i == ws.candidate_selected;
    std::string balance;
    Color bc = c.dim;
    if (cand.balance_failed) {
      balance = " (balance check failed)";
      bc = c.error;
    } else if (!cand.balance) {
      balance = " (checking...)";
    } else if (*cand.balance == 0) {
      balance = " (0 SOL)";
    } else {
      char text[64];
      std::snprintf(text, sizeof text, " (%.6f SOL)", static_cast<double>(*cand.balance) / 1e9);
      balance = text;
      bc = c.success;
    }
    Paragraph p;
    p.text = {Line(std::vector<Span>{
                  Span(std::string(hl ? "▶ " : "  ") + std::string(handlers::derivation_label(cand.derivation_type)) + " ",
                       hl ? fg(c.highlight).bold() : fg(c.text)),
                  Span("(" + zazu_wallet::keygen::path_string_with_account(cand.derivation_type, cand.account) + ")",
                       fg(c.dim))}),
              Line(std::vector<Span>{Span("    "), Span(cand.address, fg(c.primary)), Span(balance, fg(bc))})};
    p.style = fg_bg(c.text, c.bg);
    const Rect r{at.x, y, at.width, static_cast<std::uint16_t>(std::min<int>(3, std::max(0, inner.bottom() - y)))};
    p.render(r, buf);
    y = static_cast<std::uint16_t>(y + 3);
  }
  const Rect hint{inner.x, static_cast<std::uint16_t>(inner.bottom() > 4 ? inner.bottom() - 4 : inner.y), inner.width, 2};
  paragraph(Line("[↑/↓] Navigate  [Enter] Select  [m] Manual index  [Esc] Cancel"), fg_bg(c.dim, c.bg))
      .render(hint, buf);
}

namespace {

std::optional<std::uint32_t> preview_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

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
  const std::string preview =
      d == DerivationType::SolanaCli
          ? std::string("(this derivation doesn't support account indices)")
          : zazu_wallet::keygen::path_string_with_account(d, preview_index(ws.account_index_input.value()).value_or(0));
  paragraph(Line("Path: " + preview), fg_bg(c.highlight, c.bg)).render(b[1], buf);
  if (ws.status_message) paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  paragraph(Line("Enter account index (0-999999):"), fg_bg(c.text, c.bg)).render(b[3], buf);
  Paragraph f = paragraph(Line(ws.account_index_input.value() + "▌"), fg_bg(c.success, c.bg));
  Block fb = Block::bordered();
  fb.border_style = fg(c.primary);
  f.block = fb;
  f.render(b[4], buf);
  paragraph(Line("[Enter] Confirm  [Esc] Back"), fg_bg(c.dim, c.bg)).render(b[5], buf);
}

namespace {

// ---------------------------------------------------------------- protection, passwords, secrets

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

void draw_select_protection(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 55, 18), "Select Protection Level", PopupKind::Default, app.theme);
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
  warn.text = {Line("Cleartext wallets store keys unprotected!", fg_bg(c.error, c.bg)),
               Line("Anyone with file access can steal your funds.", fg_bg(c.error, c.bg))};
  warn.alignment = Alignment::Center;
  warn.wrap = Wrap::Words;
  warn.render(b[5], buf);
  paragraph(Line("[Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[6], buf);
}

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

void draw_unlock(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 50, 14), "Enter Password", PopupKind::Success, app.theme);
  const auto b = bands(inner, {2, 2, 3, 2, 2});
  paragraph(wallet_line(app, false), Style()).render(b[0], buf);
  paragraph(Line("Enter password to unlock wallet:"), fg_bg(c.text, c.bg)).render(b[1], buf);
  render_password_field(ws.password.view(), "Password", app.theme).render(b[2], buf);
  if (ws.status_message) paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[3], buf);
  paragraph(Line("[Enter] Unlock  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

void draw_show_seed(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner =
      open_popup(buf, centered_popup(buf.area(), 80, 24), "Private Data - KEEP SECRET!", PopupKind::Error, app.theme);
  const auto b = bands(inner, {2, 2, 8, 5, 2});
  paragraph(Line("Write this down and store safely! Select text with mouse to copy."), fg_bg(c.error, c.bg))
      .render(b[0], buf);
  paragraph(wallet_line(app, false), Style()).render(b[1], buf);
  const std::string_view phrase = ws.exported_seed_phrase ? ws.exported_seed_phrase->view() : "Decryption required...";
  std::vector<std::string> words;
  for (std::size_t pos = 0; pos < phrase.size();) {
    while (pos < phrase.size() && (phrase[pos] == ' ' || phrase[pos] == '\t' || phrase[pos] == '\n' || phrase[pos] == '\r')) ++pos;
    std::size_t end = pos;
    while (end < phrase.size() && !(phrase[end] == ' ' || phrase[end] == '\t' || phrase[end] == '\n' || phrase[end] == '\r')) ++end;
    if (end > pos) words.emplace_back(phrase.substr(pos, end - pos));
    pos = end;
  }
  const auto lines = group_seed_words(number_seed_words(words), 4);
  Paragraph seed;
  for (const auto& l : lines) seed.text.emplace_back(l);
  seed.style = fg_bg(c.highlight, c.bg);
  seed.wrap = Wrap::Words;
  seed.block = titled_block("Seed Phrase (12/24 words)", fg_bg(c.text, c.bg));
  seed.render(b[2], buf);
  // The drawn copies go with the frame; the buffer cells are overwritten next turn.
  for (auto& w : words) zazu_base::secure_zero(w.data(), w.size());
  Paragraph pk = paragraph(Line(ws.exported_private_key ? std::string(ws.exported_private_key->view())
                                                        : std::string("Decryption required...")),
                           fg_bg(c.accent, c.bg), Alignment::Left);
  pk.wrap = Wrap::WordsTrim;
  pk.block = titled_block("Private Key (Base58)", fg_bg(c.text, c.bg));
  pk.render(b[3], buf);
  paragraph(Line("[Esc] Close (clear from memory)"), fg_bg(c.dim, c.bg)).render(b[4], buf);
}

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

void draw_protection_select(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 50, 14), "Change Protection - Select New Level",
                                PopupKind::Default, app.theme);
  const auto b = bands(inner, {2, 3, 3, 3, 2});
  paragraph(Line("Select new protection level:"), fg_bg(c.text, c.bg)).render(b[0], buf);
  const char* options[] = {"[Cleartext] - No password (convenient but insecure)",
                           "[Password] - Encrypt with password (recommended)",
                           "[KeyFile] - Encrypt with file/URL contents"};
  for (std::size_t i = 0; i < 3; ++i) {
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
  if (ws.dialog_busy)
    paragraph(Line(*ws.dialog_busy), fg_bg(c.highlight, c.bg)).render(b[2], buf);
  else if (ws.status_message)
    paragraph(Line(status_text(app)), fg_bg(c.error, c.bg)).render(b[2], buf);
  paragraph(Line("[Enter] Validate & Apply  [Esc] Cancel"), fg_bg(c.dim, c.bg)).render(b[3], buf);
}

// ---------------------------------------------------------------- receive, rename, delete, history

void draw_receive(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto* w = selected(app);
  std::optional<QrMatrix> qr;
  if (w && !w->public_address.empty()) qr = qr_module_rows(w->public_address);
  const std::size_t lines = qr ? qr_line_count(*qr) : 0;
  const bool with_code = lines > 0 && buf.area().height >= lines + 15;
  const auto height = static_cast<std::uint16_t>(with_code ? lines + 11 : 12);
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 60, height), "Receive", PopupKind::Default, app.theme);
  std::vector<Rect> b;
  std::size_t i = 0;
  if (with_code) {
    b = bands(inner, {static_cast<std::uint16_t>(lines), 1, 2, 2, 2, 2});
    draw_qr(buf, b[0], *qr);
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
  i += 2;
  paragraph(Line("[" + key(app.config.keybindings.clipboard_copy) + "] Copy  [Esc] Close"), fg_bg(c.dim, c.bg))
      .render(b[i], buf);
}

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

void draw_delete(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& kb = app.config.keybindings;
  const Rect inner = open_popup(buf, centered_popup(buf.area(), 50, 12), "Confirm Delete", PopupKind::Error, app.theme);
  const auto b = zazu_term::split(inner, Direction::Vertical, {Constraint::min(4), Constraint::length(2), Constraint::length(2)});
  const auto* w = selected(app);
  Paragraph q;
  q.text = {Line("Delete wallet \"" + (w ? w->name : std::string("Unknown")) + "\"?"), Line(),
            Line("This will remove the wallet and its encrypted keys.")};
  q.style = fg_bg(c.text, c.bg);
  q.alignment = Alignment::Center;
  q.wrap = Wrap::Words;
  q.render(b[0], buf);
  paragraph(Line("This cannot be undone!"), fg_bg(c.error, c.bg).bold()).render(b[1], buf);
  paragraph(Line("[" + key(kb.approve) + "/Enter] Yes, delete  [" + key(kb.deny) + "/Esc] Cancel"), fg_bg(c.dim, c.bg))
      .render(b[2], buf);
}

void draw_history(Buffer& buf, const App& app, Rect) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const Rect area = buf.area();
  const std::uint16_t h = static_cast<std::uint16_t>(std::max<int>(area.height >= 4 ? area.height - 4 : 0, 10));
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
  const auto parts = zazu_term::split(inner, Direction::Vertical, {Constraint::min(3), Constraint::length(1)});
  if (!ws.history_rows.empty()) {
    zazu_term::Table t;
    t.header = zazu_term::Row{{Line("Date"), Line("Dir"), Line("Amount"), Line("Counterparty"), Line("Status")},
                              fg_bg(c.primary, c.bg).bold()};
    for (std::size_t i = 0; i < ws.history_rows.size() && i < parts[0].height; ++i) t.rows.push_back(history_row(app, i));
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
  paragraph(Line(std::vector<Span>{Span(" Esc", k), Span(" back  ", d), Span("r", k), Span(" refresh  ", d),
                                   Span("c", k), Span(" copy sig  ", d), Span("e", k), Span(" explorer", d)}),
            fg_bg(c.text, c.bg), Alignment::Left)
      .render(parts[1], buf);
}

// ---------------------------------------------------------------- public

zazu_term::Row wallet_row(const App& app, std::size_t index) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const auto& w = ws.wallets[index];
  const bool sel = index == ws.selected;
  std::string net;
  if (w.custom_cluster) {
    if (auto n = zazu_config::wallet::parse_network(*w.custom_cluster)) net = std::string(handlers::network_label(*n));
  }
  if (net.empty()) net = std::string(handlers::network_label(app.config.wallet.solana.network));
  std::string balance;
  if (ws.balance_in_flight.contains(w.id)) balance = std::string(app.spinner.glyph()) + " refreshing...";
  else if (app.config.settings.hide_balance) balance = "******";
  else balance = w.format_balance_grouped();
  zazu_term::Row row;
  row.cells = {Line(chain_label(w.network)), Line(net),
               Line(std::string(sel ? ">" : " ") + (w.pinned ? "*" : " ") + w.name), Line(w.short_address()),
               Line(balance).aligned(Alignment::Right)};
  row.style = sel ? fg_bg(c.sel_fg, c.sel_bg).bold() : fg_bg(c.text, c.bg);
  return row;
}

zazu_term::Row history_row(const App& app, std::size_t index) {
  const auto c = colors_of(app.theme);
  const auto& ws = app.wallet_state;
  const auto& r = ws.history_rows[index];
  std::string date = "---";
  if (r.timestamp) {
    std::time_t t = static_cast<std::time_t>(*r.timestamp);
    std::tm tm{};
    if (gmtime_r(&t, &tm)) {
      char text[32];
      if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) > 0) date = text;
    }
  }
  const std::string dir = r.direction == "received" ? "↓" : r.direction == "sent" ? "↑" : "?";
  std::string amount = "---";
  if (r.amount) {
    if (!r.token_mint) {
      char text[64];
      std::snprintf(text, sizeof text, "%.4f SOL", static_cast<double>(*r.amount) / 1e9);
      amount = text;
    } else {
      amount = std::to_string(*r.amount) + " " + r.token_symbol.value_or("SPL");
    }
  }
  std::string cp = "---";
  if (r.counterparty) cp = r.counterparty->size() <= 12 ? *r.counterparty : r.counterparty->substr(0, 6) + "..." +
                                                                             r.counterparty->substr(r.counterparty->size() - 4);
  zazu_term::Row row;
  row.cells = {Line(date), Line(dir), Line(amount), Line(cp), Line(r.success ? "OK" : "FAIL")};
  row.style = index == ws.history_selected ? fg_bg(c.sel_fg, c.surface_alt).bold() : fg_bg(c.text, c.bg);
  return row;
}

std::vector<std::string> number_seed_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) out.push_back(std::to_string(i + 1) + ". " + words[i]);
  return out;
}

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
  const std::string s(text);
  QRcode* code = QRcode_encodeString8bit(s.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  QrMatrix m;
  const auto n = static_cast<std::size_t>(code->width);
  m.assign(n, std::vector<bool>(n, false));
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) m[y][x] = (code->data[y * n + x] & 1) != 0;
  QRcode_free(code);
  return m;
}

std::size_t qr_line_count(const QrMatrix& m) { return (m.size() + 2 * kQrQuietZone + 1) / 2; }

void draw_qr(Buffer& buf, Rect area, const QrMatrix& m) {
  const std::size_t n = m.size();
  const std::size_t side = n + 2 * kQrQuietZone;
  const std::size_t lines = qr_line_count(m);
  // Dark modules black, light ones white, whatever the theme: a camera needs
  // dark on light, and the quiet zone around the code light too.
  const Color dark = Color::rgb(0, 0, 0), light = Color::rgb(255, 255, 255);
  auto module = [&](std::size_t r, std::size_t col) {
    if (r < kQrQuietZone || col < kQrQuietZone) return false;
    const std::size_t y = r - kQrQuietZone, x = col - kQrQuietZone;
    return y < n && x < n && m[y][x];
  };
  const std::size_t x0 = area.x + (area.width > side ? (area.width - side) / 2 : 0);
  for (std::size_t k = 0; k < lines && k < area.height; ++k) {
    const auto y = static_cast<std::uint16_t>(area.y + k);
    for (std::size_t col = 0; col < side; ++col) {
      const std::size_t x = x0 + col;
      if (x >= area.right()) break;
      const bool up = module(2 * k, col), down = module(2 * k + 1, col);
      const char* glyph = up && down ? "█" : up ? "▀" : down ? "▄" : " ";
      buf.set_symbol(static_cast<std::uint16_t>(x), y, glyph, Style(dark, light));
    }
  }
}

void draw(Buffer& buf, const App& app, Rect area) { draw_table(buf, app, area); }

}  // namespace zazu_tui::ui::wallet
