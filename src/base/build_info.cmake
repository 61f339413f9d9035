# Writes the build information source. Run at every build; the file is
# rewritten only when the version or the commit (with its uncommitted-changes
# mark) differs from the one it was written for, so that a rebuild of the same
# commit neither recompiles it nor relinks the programs. Its build time is the
# time it was written.
# Inputs: SOURCE_DIR, OUT, VERSION.
set(commit "unknown")
set(short "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(commit "${out}")
    string(SUBSTRING "${commit}" 0 8 short)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE changes RESULT_VARIABLE rc2 ERROR_QUIET)
    if(rc2 EQUAL 0 AND NOT changes STREQUAL "")
      set(short "${short}-dirty")
    endif()
  endif()
endif()
set(key "// Written for v${VERSION} ${short} ${commit}")
if(EXISTS "${OUT}")
  file(STRINGS "${OUT}" first LIMIT_COUNT 1)
  if(first STREQUAL key)
    return()
  endif()
endif()
string(TIMESTAMP built "%Y-%m-%d %H:%M:%S UTC" UTC)
set(content "${key}
// Generated at build time.
#include \"base/version.hpp\"

namespace zazu_base {

std::vector<std::pair<std::string, std::string>> full_version_info() {
  return {{\"Version\", \"v${VERSION}\"},
          {\"Commit\", \"${short}\"},
          {\"Full Commit\", \"${commit}\"},
          {\"Built\", \"${built}\"}};
}

}  // namespace zazu_base
")
file(WRITE "${OUT}.tmp" "${content}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
