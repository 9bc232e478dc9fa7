#include <algorithm>

#include "pendra/features/audio/audio.hpp"
#include "pendra/features/audio/embedded.hpp"

namespace tv::pendra::audio {

const std::vector<BuiltinSound>& builtin_sounds() {
  // Table order, not file-name order: the first entry is the default sound.
  static const std::vector<BuiltinSound> sounds = [] {
    std::vector<BuiltinSound> out;
    const auto& files = embedded_sound_files();
    for (std::string_view name : builtin_sound_names()) {
      auto it = std::find_if(files.begin(), files.end(), [&](const BuiltinSound& f) { return f.filename == name; });
      if (it != files.end()) out.push_back(*it);
    }
    return out;
  }();
  return sounds;
}

}  // namespace tv::pendra::audio
