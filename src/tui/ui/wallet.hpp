#pragma once
// The Wallets screen's drawing: the wallets table, the popups of its dialogs,
// the rows they are made of, and the receive popup's QR code.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/ui/ui.hpp"

namespace zazu_tui::ui::wallet {

// The wallets table into the main pane.
void draw(Buffer& buf, const App& app, Rect area);

// The popups of the wallet dialogs, one per wallet view, each over the whole
// frame (the area is the frame's).
void draw_details(Buffer& buf, const App& app, Rect area);
void draw_receive(Buffer& buf, const App& app, Rect area);
void draw_rename(Buffer& buf, const App& app, Rect area);
void draw_delete(Buffer& buf, const App& app, Rect area);
void draw_history(Buffer& buf, const App& app, Rect area);
// Creation and import.
void draw_chain_network(Buffer& buf, const App& app, Rect area);
void draw_create_name(Buffer& buf, const App& app, Rect area);
void draw_import_method(Buffer& buf, const App& app, Rect area);
void draw_derivation(Buffer& buf, const App& app, Rect area);
void draw_import_seed(Buffer& buf, const App& app, Rect area);
void draw_import_key(Buffer& buf, const App& app, Rect area);
void draw_scan(Buffer& buf, const App& app, Rect area);
void draw_candidates(Buffer& buf, const App& app, Rect area);
void draw_account_index(Buffer& buf, const App& app, Rect area);
// Protection, passwords and the export of secrets.
void draw_select_protection(Buffer& buf, const App& app, Rect area);
void draw_key_file_path(Buffer& buf, const App& app, Rect area);
void draw_set_password(Buffer& buf, const App& app, Rect area);
void draw_confirm_password(Buffer& buf, const App& app, Rect area);
void draw_unlock(Buffer& buf, const App& app, Rect area);
void draw_show_seed(Buffer& buf, const App& app, Rect area);
void draw_protection_current(Buffer& buf, const App& app, Rect area);
void draw_protection_select(Buffer& buf, const App& app, Rect area);
void draw_protection_new(Buffer& buf, const App& app, Rect area);
void draw_protection_key_file(Buffer& buf, const App& app, Rect area);

// One row of the wallets table / of the history table.
zazu_term::Row wallet_row(const App& app, std::size_t index);
zazu_term::Row history_row(const App& app, std::size_t index);
// "1. word", "2. word", ...; and those joined `per_line` to a line by two blanks.
std::vector<std::string> number_seed_words(const std::vector<std::string>& words);
std::vector<std::string> group_seed_words(const std::vector<std::string>& items, std::size_t per_line);

// A QR code's modules, row by row, dark true.
using QrMatrix = std::vector<std::vector<bool>>;
// The light margin around the drawn code, in modules, as the QR standard asks.
inline constexpr std::size_t kQrQuietZone = 4;
// The code of the text at error correction level M; none when it cannot be encoded.
std::optional<QrMatrix> qr_module_rows(std::string_view text);
// Text lines the drawn code takes (two module rows a line, quiet zone included).
std::size_t qr_line_count(const QrMatrix& m);
// Draws the code dark on light with its quiet zone, centred in `area`.
void draw_qr(Buffer& buf, Rect area, const QrMatrix& m);

}  // namespace zazu_tui::ui::wallet
