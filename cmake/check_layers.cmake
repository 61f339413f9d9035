# The layering check, run as a test: every #include from one src/ folder of
# another follows the order the README's layout section lists the folders in
# (a folder uses only those listed before it), and that list is the order the
# build adds them in. Fails naming each file and include that breaks it.
#
#   cmake -DSOURCE_DIR=<repo> -DCOMPONENTS="base;telemetry;..." -P check_layers.cmake

# The folders the README lists, in its order: the lines "- `name/`: ..."
# between "## Layout" and the next paragraph that starts "Beside it".
file(STRINGS "${SOURCE_DIR}/README.md" readme_lines)
set(in_layout OFF)
set(readme_order "")
foreach(line IN LISTS readme_lines)
  if(line MATCHES "^## Layout")
    set(in_layout ON)
  elseif(in_layout AND (line MATCHES "^## " OR line MATCHES "^Beside it"))
    break()
  elseif(in_layout AND line MATCHES "^- `([a-z_]+)/`")
    list(APPEND readme_order "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(failures 0)
if(NOT readme_order STREQUAL COMPONENTS)
  message("README.md: the layout lists the folders as\n  ${readme_order}\nbut the build adds them as\n  ${COMPONENTS}")
  math(EXPR failures "${failures} + 1")
endif()

# Each folder's place in the order.
set(i 0)
foreach(c IN LISTS readme_order)
  set(rank_${c} ${i})
  math(EXPR i "${i} + 1")
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.cpp"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.inc")
foreach(src IN LISTS sources)
  if(NOT src MATCHES "^src/([^/]+)/")
    continue()
  endif()
  set(own "${CMAKE_MATCH_1}")
  if(NOT DEFINED rank_${own})
    message("${src}: folder src/${own}/ is not listed in the README's layout")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(inc IN LISTS includes)
    if(NOT inc MATCHES "\"(([^\"/]+)/[^\"]*)\"")
      continue()
    endif()
    set(path "${CMAKE_MATCH_1}")
    set(other "${CMAKE_MATCH_2}")
    if(other STREQUAL own OR NOT DEFINED rank_${other})
      continue()
    endif()
    if(NOT rank_${other} LESS rank_${own})
      message("${src}: includes \"${path}\": src/${own}/ may use only the folders listed before it, and ${other}/ comes after it")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "layering: ${failures} problem(s)")
endif()
list(LENGTH sources n)
message("layering: ${n} files follow the order ${readme_order}")
