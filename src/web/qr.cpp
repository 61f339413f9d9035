/*
 * Turns text into a grid of modules with libqrencode and draws such a grid as SVG. `encode` copies
 * the library's result, whose buffer is freed on return. `svg` then works from the Matrix alone.
 */
#include "web/qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zazu_web::qr {

std::expected<Matrix, std::string> encode(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("nothing to encode"));
  // Cleared so that the value read after a failure comes from this call; one still 0 is reported
  // as EINVAL.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    const int e = errno;
    return std::unexpected(e == ERANGE ? std::string("too long for a QR code") : std::string(std::strerror(e ? e : EINVAL)));
  }
  Matrix m;
  m.size = static_cast<std::size_t>(code->width);
  m.dark.resize(m.size * m.size);
  // libqrencode keeps one byte per module, with the colour in the lowest bit and the module's role
  // in the others.
  for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  return m;
}

std::string svg(const Matrix& m, std::string_view foreground, std::string_view background, std::size_t margin) {
  const std::size_t full = m.size + 2 * margin;
  const std::string n = std::to_string(full);
  std::string out;
  out.reserve(64 + m.size * m.size * 8);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + n + " " + n +
         "\" shape-rendering=\"crispEdges\">";
  out += "<rect width=\"" + n + "\" height=\"" + n + "\" fill=\"" + std::string(background) + "\"/>";
  out += "<path fill=\"" + std::string(foreground) + "\" d=\"";
  for (std::size_t r = 0; r < m.size; ++r) {
    std::size_t c = 0;
    while (c < m.size) {
      if (!m.at(r, c)) {
        ++c;
        continue;
      }
      std::size_t run = c;
      while (run < m.size && m.at(r, run)) ++run;
      // Dark modules 3 to 5 of row 0 with margin 2 give "M5 2h3v1h-3z", a closed box three wide
      // and one high.
      out += "M" + std::to_string(c + margin) + " " + std::to_string(r + margin) + "h" + std::to_string(run - c) + "v1h-" +
             std::to_string(run - c) + "z";
      c = run;
    }
  }
  out += "\"/></svg>";
  return out;
}

}  // namespace zazu_web::qr
