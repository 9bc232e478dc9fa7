# Writes a C++ source holding every design table under DATA_DIR as a named byte blob.
# Run at build time: cmake -DDATA_DIR=<dir> -DOUT=<file.cpp> -P embed_tables.cmake
file(GLOB_RECURSE tables RELATIVE ${DATA_DIR} ${DATA_DIR}/*.csv)
list(SORT tables)
set(body "")
set(index "")
set(n 0)
foreach(rel IN LISTS tables)
  file(READ ${DATA_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # Every byte escaped: "\x41\x42" can never run into a following hex digit.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "const char kTable${n}[] = \"${escaped}\";\n")
  string(APPEND index "    {\"${rel}\", std::string_view(kTable${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
set(text "// Generated from the design tables at build time; do not edit.
#include \"mcp/tools/uiux/engine/embedded.hpp\"

namespace tv::mcp::uiux {
namespace {
${body}
}  // namespace

const std::vector<EmbeddedBlob>& embedded_blobs() {
  static const std::vector<EmbeddedBlob> blobs{
${index}  };
  return blobs;
}

}  // namespace tv::mcp::uiux
")
# Rewrite only on change, so an unchanged table set does not recompile.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
