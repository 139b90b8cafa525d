# Writes a C++ source that holds every tools/*.lua file byte for byte, so the
# level scripts carry the runtime texts exactly as they stand in the tree.
#
#   cmake -DSRC_DIR=<folder of .lua files> -DOUT=<generated .cpp> -P embed_lua.cmake
#
# Each file becomes an array of byte values (never a string literal, so no
# byte needs escaping), named by its file name without ".lua", in name order.
# A folder without .lua files gives an empty table.
if(NOT DEFINED SRC_DIR OR NOT DEFINED OUT)
  message(FATAL_ERROR "embed_lua.cmake needs -DSRC_DIR=... and -DOUT=...")
endif()

file(GLOB texts LIST_DIRECTORIES false "${SRC_DIR}/*.lua")
list(SORT texts)

# The build passes the names it saw when it was configured (each followed by
# a comma); a different set means the configuration is stale.
if(DEFINED NAMES)
  set(seen "")
  foreach(path IN LISTS texts)
    get_filename_component(name "${path}" NAME)
    string(APPEND seen "${name},")
  endforeach()
  if(NOT seen STREQUAL NAMES)
    message(FATAL_ERROR "embed_lua.cmake: ${SRC_DIR} holds ${seen} but the build expects ${NAMES}; re-run cmake")
  endif()
endif()

set(body "// Generated at build time from the Lua runtime texts; do not edit.\n")
string(APPEND body "#include \"conv/lua/embedded.h\"\n\nnamespace conv::lua::embedded {\n\nnamespace {\n\n")
set(rows "")
set(k 0)
foreach(path IN LISTS texts)
  get_filename_component(name "${path}" NAME)
  string(REGEX REPLACE "\\.lua$" "" stem "${name}")
  if(NOT stem MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "embed_lua.cmake: unsupported file name ${name}")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 32 bytes a line; a trailing 0 keeps an empty file's array non-empty.
  string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "// ${name}, ${size} bytes\nconst unsigned char text${k}[] = {\n${hex}\n0x00};\n\n")
  string(APPEND rows "    {\"${stem}\", text${k}, ${size}},\n")
  math(EXPR k "${k} + 1")
endforeach()

string(APPEND body "} // namespace\n\n")
if(k EQUAL 0)
  string(APPEND body "const Text TEXTS[1] = {{nullptr, nullptr, 0}};\nconst size_t TEXT_COUNT = 0;\n")
else()
  string(APPEND body "const Text TEXTS[] = {\n${rows}};\nconst size_t TEXT_COUNT = ${k};\n")
endif()
string(APPEND body "\n} // namespace conv::lua::embedded\n")

file(WRITE "${OUT}" "${body}")
