// The sound files compiled into pendra (generated from assets/resources), sorted by name.
#pragma once

#include <vector>

#include "pendra/features/audio/audio.hpp"

namespace tv::pendra::audio {

const std::vector<BuiltinSound>& embedded_sound_files();

}  // namespace tv::pendra::audio
