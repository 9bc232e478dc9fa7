# Writes a C++ source holding every sound file under DATA_DIR as a named byte blob.
# Run at build time: cmake -DDATA_DIR=<dir> -DOUT=<file.cpp> -P embed_sounds.cmake
file(GLOB sounds RELATIVE ${DATA_DIR} ${DATA_DIR}/*.mp3 ${DATA_DIR}/*.wav ${DATA_DIR}/*.ogg ${DATA_DIR}/*.flac)
list(SORT sounds)
set(body "")
set(index "")
set(n 0)
foreach(rel IN LISTS sounds)
  file(READ ${DATA_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # Every byte escaped: "\x41\x42" can never run into a following hex digit.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "const char kSound${n}[] = \"${escaped}\";\n")
  string(APPEND index "    {\"${rel}\", std::string_view(kSound${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
set(text "// Generated from assets/resources at build time; do not edit.
#include \"pendra/features/audio/embedded.hpp\"

namespace tv::pendra::audio {
namespace {
${body}
}  // namespace

const std::vector<BuiltinSound>& embedded_sound_files() {
  static const std::vector<BuiltinSound> files{
${index}  };
  return files;
}

}  // namespace tv::pendra::audio
")
# Rewrite only on change, so an unchanged sound set does not recompile.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
