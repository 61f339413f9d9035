/*
 * Decodes raw terminal bytes into key, paste, focus, mouse and attribute events. Decoder::next
 * looks at the front of the fed buffer and sorts it into plain characters, CSI sequences, SS3
 * sequences or ESC-prefixed keys; decode_single handles the plain bytes, and small helpers
 * translate numeric parameters. Each pass of its loop either consumes bytes or returns, and an
 * unfinished sequence stays buffered until more bytes are fed or the caller flushes. reportable
 * runs the same decoder to learn how a Ctrl combination comes back.
 */
#include "tui/term/keys.hpp"

#include <charconv>
#include <vector>

#include <unicode/utf8.h>

namespace zazu_term {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
// Bounds the wait for a control sequence's final byte; without it, endless parameter bytes would
// hold back input until a flush.
constexpr std::size_t kMaxSequence = 64;

// The xterm modifier parameter (1 + bits) as flags.
std::uint8_t mods_of(int param) {
  if (param < 2) return 0;
  // The wire order of the bits differs from KeyModifiers, so they are mapped one by one: 6 means
  // bits 5, which is Shift (1) plus Control (4). A parameter of 0 or 1 means no modifiers.
  const int bits = param - 1;
  std::uint8_t m = 0;
  if (bits & 1) m |= kShift;
  if (bits & 2) m |= kAlt;
  if (bits & 4) m |= kControl;
  if (bits & 8) m |= kMeta;
  return m;
}

std::vector<int> params_of(std::string_view s) {
  std::vector<int> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find_first_of(";:", pos);
    if (end == std::string_view::npos) end = s.size();
    int v = 0;
    // An empty or unparsable field leaves v at 0 and still takes its place, so later parameters
    // keep their positions. "97:65;5" gives {97, 5}, and an empty string gives {0}.
    std::from_chars(s.data() + pos, s.data() + end, v);
    out.push_back(v);
    // Sub-parameters after ':' belong to the same parameter; keep only the first.
    if (end < s.size() && s[end] == ':') {
      end = s.find(';', end);
      if (end == std::string_view::npos) break;
    }
    pos = end + 1;
  }
  return out;
}

std::optional<KeyEvent> tilde_key(int n, std::uint8_t mods) {
  switch (n) {
    case 1: case 7: return KeyEvent::named(KeyCode::Home, mods);
    case 2: return KeyEvent::named(KeyCode::Insert, mods);
    case 3: return KeyEvent::named(KeyCode::Delete, mods);
    case 4: case 8: return KeyEvent::named(KeyCode::End, mods);
    case 5: return KeyEvent::named(KeyCode::PageUp, mods);
    case 6: return KeyEvent::named(KeyCode::PageDown, mods);
    default: break;
  }
  // The position in the table gives the key number, because the codes have gaps: 17 is at index 5
  // and so is F6.
  static constexpr int kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < std::size(kF); ++i)
    if (kF[i] == n) return KeyEvent::function(static_cast<std::uint8_t>(i + 1), mods);
  return std::nullopt;
}

// A key from a code point reported by an extended encoding.
KeyEvent key_of_codepoint(int cp, std::uint8_t mods) {
  switch (cp) {
    case 9: return KeyEvent::named(KeyCode::Tab, mods);
    case 13: return KeyEvent::named(KeyCode::Enter, mods);
    case 27: return KeyEvent::named(KeyCode::Escape, mods);
    case 127: case 8: return KeyEvent::named(KeyCode::Backspace, mods);
    default: break;
  }
  char32_t c = static_cast<char32_t>(cp);
  // Shift is part of the character already when the terminal says so.
  if ((mods & kShift) && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  // kShift stays set after the letter is raised, so code point 97 with Shift becomes 'A' with
  // kShift.
  return KeyEvent::character(c, mods);
}

// One byte that is not ESC, or the start of a UTF-8 character.
enum class Single { Done, Wait, Bad };

// Needs a non-empty `s`, and callers deal with ESC beforehand. `used` is the number of bytes to
// drop on Done or Bad; on Wait it is 1, which matters only when flushing.
Single decode_single(std::string_view s, KeyEvent& out, std::size_t& used) {
  const auto b = static_cast<unsigned char>(s[0]);
  used = 1;
  // Enter, Tab and Backspace are tested before the Ctrl+letter range below, which would otherwise
  // claim them: 0x0D would become Ctrl+m.
  if (b == 0x0D) { out = KeyEvent::named(KeyCode::Enter); return Single::Done; }
  if (b == 0x09) { out = KeyEvent::named(KeyCode::Tab); return Single::Done; }
  if (b == 0x7F || b == 0x08) { out = KeyEvent::named(KeyCode::Backspace); return Single::Done; }
  if (b == 0x00) { out = KeyEvent::character(U' ', kControl); return Single::Done; }
  if (b >= 0x01 && b <= 0x1A) { out = KeyEvent::character(U'a' + (b - 1), kControl); return Single::Done; }
  if (b >= 0x1C && b <= 0x1F) { out = KeyEvent::character(U'4' + (b - 0x1C), kControl); return Single::Done; }
  if (b < 0x80) { out = KeyEvent::character(b); return Single::Done; }
  const std::size_t need = U8_COUNT_TRAIL_BYTES(b) + 1;
  // A byte that cannot lead a character, such as a stray continuation byte, has no trail bytes and
  // is reported as bad.
  if (need == 1) return Single::Bad;
  if (s.size() < need) {
    // Wait only while the bytes so far can still make a character.
    for (std::size_t i = 1; i < s.size(); ++i)
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return Single::Bad;
    return Single::Wait;
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, static_cast<std::int32_t>(need), c);
  if (c < 0) {
    // U8_NEXT stops after the malformed part, which may be shorter than `need`, so the bytes
    // behind it are decoded afresh.
    used = static_cast<std::size_t>(i);
    return Single::Bad;
  }
  used = need;
  out = KeyEvent::character(static_cast<char32_t>(c));
  return Single::Done;
}

}  // namespace

std::optional<Event> Decoder::next(bool flush) {
  while (!buf_.empty()) {
    // This view points into buf_, so it is stale after any erase; results are built before
    // erasing, and `continue` takes a new view.
    const std::string_view s = buf_;
    if (s[0] != '\x1b') {
      KeyEvent k;
      std::size_t used = 0;
      const Single r = decode_single(s, k, used);
      if (r == Single::Wait && !flush) return std::nullopt;
      if (r != Single::Done) {
        buf_.erase(0, used);
        if (r == Single::Wait) continue;  // the flushed remains of a character
        continue;                          // malformed byte: dropped
      }
      buf_.erase(0, used);
      return Event::of_key(k);
    }
    if (s.size() == 1) {
      // A lone ESC may be the Escape key or the start of a sequence; only a flush settles it.
      if (!flush) return std::nullopt;
      buf_.clear();
      return Event::of_key(KeyEvent::named(KeyCode::Escape));
    }
    const char c1 = s[1];
    if (c1 == '[') {
      // Control sequence: parameters, intermediates, final byte.
      std::size_t i = 2;
      while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x3F) ++i;
      if (i >= s.size()) {
        if (!flush && s.size() < kMaxSequence) return std::nullopt;
        // Never completed: ESC [ is Alt+[, the rest is typed text.
        buf_.erase(0, 2);
        return Event::of_key(KeyEvent::character(U'[', kAlt));
      }
      const auto fin = static_cast<unsigned char>(s[i]);
      if (fin < 0x40 || fin > 0x7E) {
        // The offending byte at i is kept, so an ESC that interrupts a sequence can start a new
        // one.
        buf_.erase(0, i);  // malformed: drop what was read
        continue;
      }
      const std::string_view body = s.substr(2, i - 2);
      const std::size_t total = i + 1;
      if (fin == '~' && body == "200") {
        // Pasted text is copied as it is, escape bytes included, up to the end marker. The wait
        // for that marker has no size limit; a flush delivers whatever has arrived.
        const std::size_t end = s.find(kPasteEnd, total);
        if (end == std::string_view::npos) {
          if (!flush) return std::nullopt;
          Event e{Event::Type::Paste, {}, std::string(s.substr(total))};
          buf_.clear();
          return e;
        }
        Event e{Event::Type::Paste, {}, std::string(s.substr(total, end - total))};
        buf_.erase(0, end + kPasteEnd.size());
        return e;
      }
      std::optional<Event> ev;
      const bool private_marker = !body.empty() && (body[0] == '<' || body[0] == '?' || body[0] == '>' || body[0] == '=');
      if (!private_marker) {
        const auto ps = params_of(body);
        const int p0 = ps.empty() ? 0 : ps[0];
        // Modifiers come second, so "1;5" before 'A' is Ctrl+Up: 5 - 1 = 4 is the Control bit.
        const std::uint8_t m = mods_of(ps.size() > 1 ? ps[1] : 0);
        switch (fin) {
          case 'A': ev = Event::of_key(KeyEvent::named(KeyCode::Up, m)); break;
          case 'B': ev = Event::of_key(KeyEvent::named(KeyCode::Down, m)); break;
          case 'C': ev = Event::of_key(KeyEvent::named(KeyCode::Right, m)); break;
          case 'D': ev = Event::of_key(KeyEvent::named(KeyCode::Left, m)); break;
          case 'H': ev = Event::of_key(KeyEvent::named(KeyCode::Home, m)); break;
          case 'F': ev = Event::of_key(KeyEvent::named(KeyCode::End, m)); break;
          case 'P': ev = Event::of_key(KeyEvent::function(1, m)); break;
          case 'Q': ev = Event::of_key(KeyEvent::function(2, m)); break;
          case 'R': ev = Event::of_key(KeyEvent::function(3, m)); break;
          case 'S': ev = Event::of_key(KeyEvent::function(4, m)); break;
          case 'Z': ev = Event::of_key(KeyEvent::named(KeyCode::BackTab, static_cast<std::uint8_t>(m | kShift))); break;
          case 'I': if (body.empty()) ev = Event{Event::Type::FocusGained, {}, {}}; break;
          case 'O': if (body.empty()) ev = Event{Event::Type::FocusLost, {}, {}}; break;
          case '~':
            // Here the modifier is second and the code point third: 27;5;109~ is Ctrl+m, distinct
            // from Enter.
            if (p0 == 27 && ps.size() >= 3) {
              ev = Event::of_key(key_of_codepoint(ps[2], mods_of(ps[1])));
            } else if (auto k = tilde_key(p0, m)) {
              ev = Event::of_key(*k);
            }
            break;
          case 'u':
            if (p0 > 0) {
              Event e = Event::of_key(key_of_codepoint(p0, m));
              // The kitty protocol's event type: 2 repeat, 3 release.
              const auto colon = body.find(':', body.find(';') == std::string_view::npos ? body.size() : body.find(';'));
              // The search for ':' starts at the first ';', passing over alternates of the key
              // code. "97;1:3" finds '3' and becomes a release; with no colon the kind stays
              // Press.
              if (colon != std::string_view::npos) {
                const char t = colon + 1 < body.size() ? body[colon + 1] : '1';
                if (t == '2') e.key.kind = KeyEventKind::Repeat;
                if (t == '3') e.key.kind = KeyEventKind::Release;
              }
              ev = e;
            }
            break;
          default: break;
        }
      } else if (body[0] == '<' && (fin == 'M' || fin == 'm')) {
        // The event carries neither position nor button, only that a mouse report came.
        ev = Event{Event::Type::Mouse, {}, {}};
      } else if (body[0] == '?' && fin == 'c') {
        ev = Event{Event::Type::Attributes, {}, {}};
      }
      // The sequence is removed whether or not it was recognised; otherwise the loop would meet it
      // again forever.
      buf_.erase(0, total);
      if (ev) return ev;
      continue;
    }
    if (c1 == 'O') {
      if (s.size() < 3) {
        if (!flush) return std::nullopt;
        buf_.erase(0, 2);
        return Event::of_key(KeyEvent::character(U'O', kAlt));
      }
      std::optional<KeyEvent> k;
      switch (s[2]) {
        case 'A': k = KeyEvent::named(KeyCode::Up); break;
        case 'B': k = KeyEvent::named(KeyCode::Down); break;
        case 'C': k = KeyEvent::named(KeyCode::Right); break;
        case 'D': k = KeyEvent::named(KeyCode::Left); break;
        case 'H': k = KeyEvent::named(KeyCode::Home); break;
        case 'F': k = KeyEvent::named(KeyCode::End); break;
        case 'M': k = KeyEvent::named(KeyCode::Enter); break;
        case 'P': k = KeyEvent::function(1); break;
        case 'Q': k = KeyEvent::function(2); break;
        case 'R': k = KeyEvent::function(3); break;
        case 'S': k = KeyEvent::function(4); break;
        default: break;
      }
      buf_.erase(0, 3);
      if (k) return Event::of_key(*k);
      continue;
    }
    if (c1 == '\x1b') {
      // Only the first ESC is consumed, so ESC ESC [ A gives Escape and then Up.
      buf_.erase(0, 1);
      return Event::of_key(KeyEvent::named(KeyCode::Escape));
    }
    // ESC before a key: the key with Alt.
    KeyEvent k;
    std::size_t used = 0;
    const Single r = decode_single(s.substr(1), k, used);
    if (r == Single::Wait && !flush) return std::nullopt;
    if (r != Single::Done) {
      // Only the ESC is taken here; the undecodable bytes stay in front and are dropped on a later
      // pass.
      buf_.erase(0, 1);
      return Event::of_key(KeyEvent::named(KeyCode::Escape));
    }
    buf_.erase(0, 1 + used);
    // Or-ing keeps modifiers found by decode_single: ESC 0x01 is Ctrl+Alt+a.
    k.modifiers |= kAlt;
    return Event::of_key(k);
  }
  return std::nullopt;
}

bool reportable(const KeyEvent& key) {
  // Only characters with Control are examined; other keys count as reportable without a check.
  if (key.code != KeyCode::Char || !(key.modifiers & kControl)) return true;
  const char32_t c = key.ch;
  const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  if (!letter && c != U'[') return true;
  // What the terminal sends for it, read back.
  const char byte = static_cast<char>((c == U'[' ? 0x1B : (c | 0x20) - U'a' + 1));
  Decoder d;
  d.feed(std::string_view(&byte, 1));
  // Flushing is needed for Ctrl+[, whose byte is a lone ESC and would otherwise wait. Ctrl+m
  // becomes 13 and returns as Enter, so the result is false; Ctrl+j becomes 10 and returns as
  // itself, so it is true.
  const auto back = d.next(true);
  return back && back->type == Event::Type::Key && back->key.code == KeyCode::Char && back->key.ch == (c | 0x20) &&
         (back->key.modifiers & kControl);
}

}  // namespace zazu_term
