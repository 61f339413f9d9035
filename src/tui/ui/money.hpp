#pragma once
// The popups of the dialogs that move money (money.cpp). Each draws over the
// whole frame, from the state only.
#include <vector>

#include "db/history.hpp"
#include "tui/ui/ui.hpp"
#include "wallet/swap/tokens.hpp"

namespace zazu_tui::ui {

void draw_transfer(Buffer& buf, const App& app, Rect frame);
void draw_transfer_confirm(Buffer& buf, const App& app, Rect frame);
// The password popup of SOL and token transfers.
void draw_transfer_password(Buffer& buf, const App& app, Rect frame);
void draw_airdrop(Buffer& buf, const App& app, Rect frame);
void draw_token_transfer(Buffer& buf, const App& app, Rect frame);
void draw_token_transfer_confirm(Buffer& buf, const App& app, Rect frame);
void draw_close_empty_tokens(Buffer& buf, const App& app, Rect frame);
void draw_close_tokens_password(Buffer& buf, const App& app, Rect frame);
void draw_token_details(Buffer& buf, const App& app, Rect frame);
void draw_swap(Buffer& buf, const App& app, Rect frame);
void draw_swap_quote(Buffer& buf, const App& app, Rect frame);
void draw_swap_password(Buffer& buf, const App& app, Rect frame);

// The first 5 contacts: "name (addr..ess)", the highlighted one bold.
std::vector<zazu_term::ListItem> recipient_suggestion_rows(const std::vector<zazu_db::AddressBookRow>& contacts,
                                                           std::size_t highlighted, const Theme& theme);
// The first 6 search hits: symbol (8 columns), short mint, " (name)".
std::vector<zazu_term::ListItem> token_search_rows(const std::vector<zazu_wallet::swap::TokenSearchResult>& results,
                                                   std::size_t highlighted, const Theme& theme);

}  // namespace zazu_tui::ui
