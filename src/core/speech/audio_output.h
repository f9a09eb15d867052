#pragma once
// The computer's sound output through PortAudio.
#include "core/speech/speaker.h"

namespace vivuruzoriz::speech {

// Opens the default output device for mono 32-bit float samples at this rate; throws
// with a sentence for the user when there is no device.
std::unique_ptr<AudioOutput> open_system_audio(int rate);

}  // namespace vivuruzoriz::speech
