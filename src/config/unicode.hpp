#pragma once
// The UTF-8 helpers by their earlier names; they live in base/utf8.hpp,
// which new code includes.
#include "base/utf8.hpp"

namespace zazu_config::unicode {

using zazu_base::append_utf8;
using zazu_base::count_chars;
using zazu_base::decode_utf8;
using zazu_base::is_valid_utf8;
using zazu_base::is_white_space;
using zazu_base::to_lower;
using zazu_base::trim_white_space;

}  // namespace zazu_config::unicode
