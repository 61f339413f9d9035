#include "tui/term/unicode.hpp"

#include <atomic>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zazu_term {

namespace {

constexpr char32_t kZwj = 0x200D;
constexpr char32_t kVs16 = 0xFE0F;

// Decodes the scalar value at `pos`; -1 for a malformed sequence (which then
// covers the bytes ICU reports as its maximal ill-formed part).
UChar32 decode(std::string_view s, std::size_t& pos) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT(p, i, len, c);
  pos = static_cast<std::size_t>(i);
  return c;
}

bool is_control(UChar32 c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

int width_of(char32_t c) noexcept;

// The properties drawing asks of a character, looked up in ICU once per
// character of the Basic Multilingual Plane and kept: bits 0-1 the width,
// 2-6 the grapheme cluster break class, 7 Extended_Pictographic, 15 known.
struct Props {
  int width, gcb;
  bool pict;
};

std::atomic<std::uint16_t> g_bmp[0x10000];

Props lookup(UChar32 c) noexcept {
  return Props{width_of(static_cast<char32_t>(c)), u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK),
               static_cast<bool>(u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC))};
}

Props props(UChar32 c) noexcept {
  if (c < 0 || c >= 0x10000) return lookup(c);
  auto& slot = g_bmp[c];
  std::uint16_t v = slot.load(std::memory_order_relaxed);
  if (!(v & 0x8000)) {
    const Props p = lookup(c);
    v = static_cast<std::uint16_t>(0x8000 | (p.width & 3) | ((p.gcb & 31) << 2) | (p.pict ? 0x80 : 0));
    slot.store(v, std::memory_order_relaxed);
  }
  return Props{v & 3, (v >> 2) & 31, (v & 0x80) != 0};
}

int gcb(UChar32 c) noexcept { return props(c).gcb; }

bool ext_pict(UChar32 c) noexcept { return props(c).pict; }

// Whether there is no grapheme break between `prev` (with the state of the
// cluster so far) and `next`, after the rules of UAX #29 that matter for
// drawing: Hangul syllables, extending and spacing marks, joined pictographs
// and regional-indicator pairs.
struct ClusterState {
  int prev_gcb = 0;
  bool pict_zwj = false;  // the cluster so far is a pictograph, extends and a ZWJ
  bool pict = false;      // the cluster so far is a pictograph followed by extends
  int ri_count = 0;
};

bool joins(const ClusterState& st, UChar32 next) noexcept {
  const int n = gcb(next);
  if (n == U_GCB_CONTROL || n == U_GCB_CR || n == U_GCB_LF) return false;
  if (n == U_GCB_EXTEND || n == U_GCB_ZWJ || n == U_GCB_SPACING_MARK) return true;
  const int p = st.prev_gcb;
  if (p == U_GCB_L && (n == U_GCB_L || n == U_GCB_V || n == U_GCB_LV || n == U_GCB_LVT)) return true;
  if ((p == U_GCB_LV || p == U_GCB_V) && (n == U_GCB_V || n == U_GCB_T)) return true;
  if ((p == U_GCB_LVT || p == U_GCB_T) && n == U_GCB_T) return true;
  if (st.pict_zwj && ext_pict(next)) return true;
  if (p == U_GCB_REGIONAL_INDICATOR && n == U_GCB_REGIONAL_INDICATOR && st.ri_count % 2 == 1) return true;
  return false;
}

}  // namespace

int char_width(char32_t c) noexcept {
  if (c < 0x7F) return c >= 0x20 ? 1 : 0;
  return c < 0x10000 ? props(static_cast<UChar32>(c)).width : width_of(c);
}

namespace {

int width_of(char32_t c) noexcept {
  if (c < 0x7F) return c >= 0x20 ? 1 : 0;
  if (c == 0x00AD) return 1;
  const auto uc = static_cast<UChar32>(c);
  const int gc = u_charType(uc);
  if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_FORMAT_CHAR) return 0;
  if ((c >= 0x1160 && c <= 0x11FF) || c == 0x200B) return 0;
  const int ea = u_getIntPropertyValue(uc, UCHAR_EAST_ASIAN_WIDTH);
  if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(uc, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

}  // namespace

Grapheme next_grapheme(std::string_view text, std::size_t pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    if (b0 < 0x20 || b0 == 0x7F) return {1, 1, true};
    // Plain ASCII is its own grapheme unless a combining mark follows.
    if (pos + 1 >= text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80) return {1, 1, false};
  }
  std::size_t p = pos;
  const UChar32 first = decode(text, p);
  // Controls in the wider Unicode sense too: format characters that can
  // reorder or hide text (bidirectional overrides, zero-width spaces) and the
  // line and paragraph separators are shown as the placeholder.
  if (first < 0 || is_control(first) || gcb(first) == U_GCB_CONTROL) return {p - pos, 1, true};

  ClusterState st;
  st.prev_gcb = gcb(first);
  st.pict = ext_pict(first);
  st.ri_count = st.prev_gcb == U_GCB_REGIONAL_INDICATOR ? 1 : 0;
  int width = char_width(static_cast<char32_t>(first));
  bool vs16 = false;
  while (p < text.size()) {
    std::size_t q = p;
    const UChar32 next = decode(text, q);
    if (next < 0 || is_control(next) || !joins(st, next)) break;
    const int n = gcb(next);
    if (next == static_cast<UChar32>(kVs16)) vs16 = true;
    if (n == U_GCB_ZWJ) {
      st.pict_zwj = st.pict;
    } else if (n == U_GCB_EXTEND) {
      st.pict_zwj = false;
    } else {
      st.pict_zwj = false;
      st.pict = ext_pict(next);
    }
    if (next != static_cast<UChar32>(kZwj) && n != U_GCB_EXTEND) st.prev_gcb = n;
    if (n == U_GCB_REGIONAL_INDICATOR) ++st.ri_count;
    p = q;
  }
  if (vs16 && width == 1 && u_hasBinaryProperty(first, UCHAR_EMOJI)) width = 2;
  if (st.ri_count == 2) width = 2;
  return {p - pos, static_cast<std::uint8_t>(width), false};
}

std::size_t display_width(std::string_view text) noexcept {
  std::size_t w = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Grapheme g = next_grapheme(text, pos);
    w += g.width;
    pos += g.size;
  }
  return w;
}

}  // namespace zazu_term
