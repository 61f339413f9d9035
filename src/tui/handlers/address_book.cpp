// The Contacts screen's keys, the contact editor and the contacts reload.
#include <algorithm>

#include "base/utf8.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/services.hpp"
#include "tui/handlers/handlers.hpp"
#include "tui/handlers/logging.hpp"
#include "tui/handlers/records.hpp"
#include "tui/handlers/report.hpp"

namespace zazu_tui::handlers {

using app::EditorMode;
using zazu_term::KeyCode;

// Fetches the contacts and replaces the list when the answer comes; on failure the old list stays.
// The selection follows the contact's id, not its row: with row 2 holding id 7, a new list with id
// 7 in row 3 selects row 3.
void reload_address_book(App& app) {
  app::send_command(app, zazu_proto::cmd::AddressBookList{}, std::string(),
                    [](App& app, app::Answer<zazu_proto::cmd::AddressBookList> r) {
    if (!r) {
      log_system_error(app, LogAction::Load, "Failed to load address book: " + r.error().text());
      return;
    }
    auto& ab = app.address_book;
    // Taken before the list is replaced. It stays empty when no row is selected, and the search
    // below then does not run.
    std::optional<std::int64_t> previous;
    if (ab.selected < ab.contacts.size()) previous = ab.contacts[ab.selected].id;
    ab.contacts = contacts_of(std::move(*r));
    bool found = false;
    for (std::size_t i = 0; previous && i < ab.contacts.size() && !found; ++i) {
      if (ab.contacts[i].id == *previous) {
        ab.selected = i;
        found = true;
      }
    }
    // If the selected contact is gone the row number stays, cut to the last row: row 2 in a list
    // now two long becomes row 1.
    if (ab.contacts.empty()) {
      ab.selected = 0;
    } else if (ab.selected >= ab.contacts.size()) {
      ab.selected = ab.contacts.size() - 1;
    }
  });
}

// Checks the trimmed fields and sends an add or an update. The editor stays open until the daemon
// answers, so a refused contact can be corrected without typing it again.
void save_address_book_entry(App& app) {
  auto& ab = app.address_book;
  using zazu_base::trim_white_space;
  const std::string name(trim_white_space(ab.name_input.value()));
  const std::string address(trim_white_space(ab.address_input.value()));
  const std::string memo(trim_white_space(ab.memo_input.value()));
  if (name.empty() || address.empty()) {
    ab.editor_message = "Name and address are required";
    log_warn(app, *ab.editor_message);
    return;
  }
  // Both bounds are inclusive: 32 and 44 pass, 31 and 45 are refused. The length is that of the
  // trimmed text.
  if (address.size() < 32 || address.size() > 44) {
    ab.editor_message = "Address must be 32-44 characters (Solana base58 format)";
    log_warn(app, *ab.editor_message);
    return;
  }
  ab.editor_message.reset();
  // An empty memo is sent as absent, not as an empty string.
  std::optional<std::string> memo_opt;
  if (!memo.empty()) memo_opt = memo;
  const bool editing = ab.editing_id.has_value();
  // Shared by both commands, whose answer types differ, hence the `auto` parameter. It runs later
  // on the loop, so it keeps its own copies of `editing` and `name` and does not read them from
  // the editor. If the editor was closed in the meantime, a failure goes to the log alone.
  auto saved = [editing, name](App& app, const auto& r) {
    if (!r) {
      const std::string message = (editing ? "Failed to update contact: " : "Failed to add contact: ") + r.error().text();
      log_system_error(app, LogAction::Store, message);
      if (app.address_book.editor_mode != EditorMode::Closed) app.address_book.editor_message = message;
      return;
    }
    log(app, "Contact '" + name + (editing ? "' updated" : "' added"));
    app.address_book.editor_mode = EditorMode::Closed;
    reload_address_book(app);
  };
  if (editing) {
    zazu_proto::cmd::AddressBookUpdate a;
    a.id = *ab.editing_id;
    a.name = name;
    a.address = address;
    a.network = "solana";
    a.memo = memo_opt;
    app::send_command(app, std::move(a), "Saving contact...", saved);
  } else {
    zazu_proto::cmd::AddressBookAdd a;
    a.name = name;
    a.address = address;
    a.network = "solana";
    a.memo = memo_opt;
    app::send_command(app, std::move(a), "Saving contact...", saved);
  }
}

namespace {

// Keys of the list when no editor is open. Unlike the DApps list, the cursor stops at both ends
// instead of wrapping round.
void contacts_list_key(App& app, const KeyEvent& key) {
  auto& ab = app.address_book;
  const auto& kb = app.config.keybindings;
  const std::size_t n = ab.contacts.size();
  if (app::is(key, KeyCode::Down) || app::is_char(key, U'j')) {
    if (n > 0 && ab.selected + 1 < n) ++ab.selected;
  } else if (app::is(key, KeyCode::Up) || app::is_char(key, U'k')) {
    if (ab.selected > 0) --ab.selected;
  }
  // Taken after the move, and false for an empty list: the branches below index `contacts` only
  // when it is true. Adding needs no row.
  const bool has_row = ab.selected < n;
  if (app::matches(kb.wallet_create, key)) {
    ab.editor_mode = EditorMode::Adding;
    ab.name_input.clear();
    ab.address_input.clear();
    ab.memo_input.clear();
    ab.editor_field = 0;
    ab.editing_id.reset();
    ab.editor_message.reset();
  } else if (app::is(key, KeyCode::Enter)) {
    if (!has_row) return;
    const auto& c = ab.contacts[ab.selected];
    ab.editor_mode = EditorMode::Editing;
    ab.name_input.set_value(c.name);
    ab.address_input.set_value(c.address);
    ab.memo_input.set_value(c.memo.value_or(""));
    ab.editor_field = 0;
    // The id, not the row, says what is edited, so a reload that reorders the list does not change
    // the target. Its presence is also what makes saving an update instead of an add.
    ab.editing_id = c.id;
    ab.editor_message.reset();
  } else if (app::matches(kb.wallet_delete, key)) {
    // Asked first, on the contact whose row is selected (and so on screen).
    if (has_row) ab.deleting_id = ab.contacts[ab.selected].id;
  } else if (app::matches(kb.clipboard_copy, key)) {
    if (has_row) copy_to_clipboard(app, ab.contacts[ab.selected].address);
  }
}

zazu_term::TextInput& focused_input(app::AddressBookState& ab) {
  switch (ab.editor_field) {
    case 1: return ab.address_input;
    case 2: return ab.memo_input;
    default: return ab.name_input;
  }
}

// Keys of the open editor. What no branch takes goes to the focused field, so the paste
// combination has to be tested before that.
void editor_key(App& app, const KeyEvent& key) {
  auto& ab = app.address_book;
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape)) {
    // The typed text stays in the fields; opening the editor again clears or overwrites it.
    ab.editor_mode = EditorMode::Closed;
    ab.editor_message.reset();
  } else if (app::is(key, KeyCode::Tab) || app::is(key, KeyCode::Down)) {
    ab.editor_field = static_cast<std::uint8_t>((ab.editor_field + 1) % 3);
  } else if (app::is(key, KeyCode::Up)) {
    // Adding 2 modulo 3 steps back without going below zero: 0 becomes 2, and 2 becomes 1.
    ab.editor_field = static_cast<std::uint8_t>((ab.editor_field + 2) % 3);
  } else if ((app::is_char(key, U'v') || app::is_char(key, U'V')) && (key.modifiers & zazu_term::kControl)) {
    if (!app.clipboard) {
      ab.editor_message = "Clipboard not available";
      return;
    }
    if (auto text = app.clipboard->get_text()) {
      focused_input(ab).insert_text(*text);
    } else {
      ab.editor_message = "Paste failed: " + text.error();
    }
  } else if (app::is(key, KeyCode::Enter)) {
    save_address_book_entry(app);
  } else {
    focused_input(ab).handle(key);
  }
}

}  // namespace

// Deletes only on Enter or y; the cancelling keys close the question, and other keys leave it
// open.
void handle_contact_delete_confirm_key(App& app, const KeyEvent& key) {
  auto& ab = app.address_book;
  if (!app::combo_of(key)) return;
  if (app::is(key, KeyCode::Escape) || app::is_char(key, U'n') || app::is_char(key, U'N') || app::is_char(key, U'q')) {
    ab.deleting_id.reset();
    return;
  }
  if (!(app::is(key, KeyCode::Enter) || app::is_char(key, U'y') || app::is_char(key, U'Y'))) return;
  const auto id = ab.deleting_id;
  // Looked up again by id, because a reload may have replaced the list since the question was
  // asked.
  const auto it = std::find_if(ab.contacts.begin(), ab.contacts.end(), [&](const auto& c) { return c.id == id; });
  if (!id || it == ab.contacts.end()) return;  // gone: the popup says so
  // Copied now: the callback names the contact after a reload may have taken it out of the list.
  const std::string name = it->name;
  // Clearing the id closes the popup before the command is sent, so a second Enter cannot send it
  // again. The row itself stays until the reload after a successful answer.
  ab.deleting_id.reset();
  zazu_proto::cmd::AddressBookDelete a;
  a.id = *id;
  app::send_command(app, std::move(a), "Deleting contact...",
                    [name](App& app, app::Answer<zazu_proto::cmd::AddressBookDelete> r) {
                      if (!r) {
                        log_system_error(app, LogAction::Delete, "Failed to delete contact: " + r.error().text());
                        set_notice(app, "Contact '" + name + "' was not deleted: " + r.error().text());
                        return;
                      }
                      log_info(app, "Contact '" + name + "' deleted");
                      reload_address_book(app);
                    });
}

// Serves both the list and the editor; the delete question has its own handler.
void handle_address_book_key(App& app, const KeyEvent& key) {
  if (app.address_book.editor_mode != EditorMode::Closed) {
    editor_key(app, key);
  } else {
    contacts_list_key(app, key);
  }
}

}  // namespace zazu_tui::handlers
