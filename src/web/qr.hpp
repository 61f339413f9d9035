#pragma once
// QR codes drawn on this machine (libqrencode), so that a wallet address
// never goes to an outside service to become a picture.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zazu_web::qr {

// The modules of the QR code of `text` (byte mode, error correction level
// M): `size` × `size`, row by row, true for a dark module.
struct Matrix {
  std::size_t size = 0;
  std::vector<bool> dark;
  bool at(std::size_t row, std::size_t col) const { return dark[row * size + col]; }
};
std::expected<Matrix, std::string> encode(std::string_view text);

// An SVG picture of the code with a quiet zone of `margin` modules:
// `foreground` modules on a `background` square (CSS colours such as
// "#cdd6f4"); one path, so it scales without seams.
std::string svg(const Matrix& m, std::string_view foreground, std::string_view background, std::size_t margin = 2);

}  // namespace zazu_web::qr
