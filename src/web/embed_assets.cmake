# Writes a C++ source holding the bytes of the web UI's asset files, so that
# the pages are kept as real HTML, CSS and JavaScript files and still ship
# inside the executable. Run as a script:
#   cmake -DROOT=<asset dir> -DOUT=<file.cpp> -DFILES=<a;b;...> [-DCHECKS=<file=check;...>] -P embed_assets.cmake
# A script file holding "</script" would end its element early: refused.
# Each CHECKS entry names a function of web/asset_checks.hpp that the
# generated source asserts, at compile time, on the bytes of that file.
cmake_minimum_required(VERSION 3.25)

set(text "// Generated at build time from src/web/assets; do not edit.\n")
string(APPEND text "#include \"web/assets.hpp\"\n\n#include <array>\n\n#include \"web/asset_checks.hpp\"\n\n")
string(APPEND text "namespace zazu_web::assets {\n\nnamespace {\n\n")
set(entries "")
set(n 0)
foreach(name IN LISTS FILES)
  set(path "${ROOT}/${name}")
  file(READ "${path}" content)
  if(name MATCHES "\\.js$")
    string(TOLOWER "${content}" lower)
    string(FIND "${lower}" "</script" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${path}: a script must not contain \"</script\"")
    endif()
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND text "// ${name}\nconstexpr unsigned char k${n}[] = {\n${bytes}0x00};\n\n")
  foreach(check IN LISTS CHECKS)
    if(check MATCHES "^${name}=(.+)$")
      string(APPEND text "static_assert(asset_checks::${CMAKE_MATCH_1}(k${n}, ${size}), \"src/web/assets/${name}: ${CMAKE_MATCH_1}\");\n\n")
    endif()
  endforeach()
  string(APPEND entries "    Entry{\"${name}\", k${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()

string(APPEND text "struct Entry {\n  std::string_view name;\n  const unsigned char* data;\n  std::size_t size;\n};\n\n")
string(APPEND text "constexpr std::array kEntries{\n${entries}};\n\n}  // namespace\n\n")
string(APPEND text "std::optional<std::string_view> find(std::string_view name) {\n")
string(APPEND text "  for (const auto& e : kEntries)\n")
string(APPEND text "    if (e.name == name) return std::string_view(reinterpret_cast<const char*>(e.data), e.size);\n")
string(APPEND text "  return std::nullopt;\n}\n\n}  // namespace zazu_web::assets\n")

# Rewrite only when the text changed, so that nothing rebuilds for nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
