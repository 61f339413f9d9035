#pragma once
// The Keys screen's handlers beyond handlers.hpp: the usage history, the
// creation wizard's keys and what it sends.
#include <string>

#include "proto/action.hpp"
#include "tui/app/app.hpp"
#include "tui/term/keys.hpp"

namespace zazu_tui::handlers {

// Loads the usage history of the key in details.
void load_slk_usage_history(app::App& app);
// Every key while the wizard is open.
void handle_slk_create_key(app::App& app, const zazu_term::KeyEvent& key);
// The token picker's rows: SOL, then the tokens the considered wallets hold
// (one row per mint, amounts added up), sorted by ticker.
void build_token_picker_items(app::App& app);
// The command the wizard's entries make.
zazu_proto::cmd::SlkCreate build_slk_create(const app::App& app);

}  // namespace zazu_tui::handlers
