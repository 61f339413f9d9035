// The clipboard, the status lines and the status bar's short notes.
#include "tui/handlers/logging.hpp"

namespace zazu_tui::handlers {

using app::Clock;
using zazu_logs::LogCategory;
using zazu_logs::LogLevel;

namespace {

// Moves text to and from the clipboard and reports each copy, and each failed paste, as a timed
// message in the app state. The clipboard functions share one status helper, which writes the
// wallet status and, on other screens, the notice as well; attempted copies and failed pastes also
// go to the log. Messages vanish only when the expiry function runs, so it has to be called
// repeatedly.
constexpr std::size_t kPreviewLength = 20;

LogEntry status_entry(LogLevel level, LogCategory category, LogAction action, std::string message) {
  return LogEntry::create(level, category, action, std::move(message));
}

}  // namespace

// ---------------------------------------------------------------- clipboard and status lines

std::string clipboard_preview(const std::string& text) {
  if (text.size() <= kPreviewLength) return text;
  // The limit counts bytes, so the cut steps back over UTF-8 continuation bytes to avoid splitting
  // a character. With a two-byte character at bytes 19 and 20, the cut moves from 20 to 19 and
  // drops it whole.
  std::size_t cut = kPreviewLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

namespace {

// The Wallets screen shows its status line; every other screen shows the
// same text in the status bar.
void clipboard_status(App& app, std::string message, bool error) {
  // The notice takes a copy, so this must come before the message is moved from below.
  if (app.screen != app::Screen::Wallets) set_notice(app, message);
  if (error) {
    app.wallet_state.set_error_status(std::move(message));
  } else {
    app.wallet_state.status_message = std::move(message);
    app.wallet_state.status_kind = app::StatusKind::Info;
    app.wallet_state.status_since = Clock::now();
  }
}

}  // namespace

void copy_to_clipboard(App& app, const std::string& text, Secret secret) {
  if (!app.clipboard) {
    clipboard_status(app, "Clipboard not available: nothing copied", true);
    return;
  }
  if (auto r = app.clipboard->set_text(text); !r) {
    clipboard_status(app, "Copy failed: " + r.error(), true);
    LogEntry e = status_entry(LogLevel::Error, LogCategory::System, LogAction::Error, "Clipboard copy failed: " + r.error());
    log_entry(app, std::move(e));
    return;
  }
  // The same preview goes to the status line and the log, so a secret has to be replaced before
  // either is written.
  const std::string preview = secret == Secret::Yes ? std::string(kHiddenPreview) : clipboard_preview(text);
  clipboard_status(app, "Copied: " + preview, false);
  log_entry(app, status_entry(LogLevel::Info, LogCategory::System, LogAction::Info, "Copied to clipboard: " + preview));
}

std::optional<std::string> paste_from_clipboard(App& app) {
  if (!app.clipboard) {
    clipboard_status(app, "Clipboard not available", true);
    return std::nullopt;
  }
  auto r = app.clipboard->get_text();
  if (!r) {
    clipboard_status(app, "Paste failed: " + r.error(), true);
    log_entry(app, status_entry(LogLevel::Error, LogCategory::System, LogAction::Error, "Clipboard paste failed: " + r.error()));
    return std::nullopt;
  }
  return std::move(*r);
}

void set_notice(App& app, std::string text) {
  app.notice = std::move(text);
  app.notice_since = Clock::now();
}

void clear_expired_status_messages(App& app, Clock::time_point now) {
  // A notice without a start time is cleared at once, whereas the two messages below start their
  // timer on the first pass that finds them untimed.
  if (app.notice && (!app.notice_since || now - *app.notice_since >= std::chrono::seconds(5))) {
    app.notice.reset();
    app.notice_since.reset();
  }
  auto& w = app.wallet_state;
  if (!w.status_message) {
    // Dropping the old time keeps a later message, set without one, from expiring early.
    w.status_since.reset();
  } else if (!w.status_since) {
    w.status_since = now;
  } else {
    // Lifetime grows with the numeric value of the kind: 0 gives 5 seconds, 1 gives 10, 2 gives
    // 15. Reordering the enum therefore changes how long messages stay.
    const auto life = std::chrono::seconds(5 * static_cast<int>(w.status_kind) + 5);
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *w.status_since) >= life) {
      w.status_message.reset();
      w.status_since.reset();
      w.status_kind = app::StatusKind::Info;
    }
  }
  auto& st = app.settings_state;
  if (!st.message) {
    st.message_since.reset();
  } else if (!st.message_since) {
    st.message_since = now;
  } else if (std::chrono::duration_cast<std::chrono::seconds>(now - *st.message_since) >= std::chrono::seconds(5)) {
    st.message.reset();
    st.message_since.reset();
  }
}

void clear_expired_status_messages(App& app) { clear_expired_status_messages(app, Clock::now()); }

}  // namespace zazu_tui::handlers
