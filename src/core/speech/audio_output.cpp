/*
 * Plays mono float samples on the default output device through PortAudio. An object owns one
 * running stream from construction to destruction, and write() feeds it.
 */
#include "core/speech/audio_output.h"

#include <portaudio.h>

#include <stdexcept>

namespace vivuruzoriz::speech {
namespace {

class PortAudioOutput : public AudioOutput {
public:
    explicit PortAudioOutput(int rate)
    {
        // Initialise and terminate nest in PortAudio, so each stream holds its own count.
        PaError err = Pa_Initialize();
        if (err != paNoError)
            throw std::runtime_error(std::string("The sound output couldn't be started: ") + Pa_GetErrorText(err));
        // Without a callback the stream works in blocking mode, so write() waits for room in the
        // buffer.
        err = Pa_OpenDefaultStream(&stream_, 0, 1, paFloat32, rate, paFramesPerBufferUnspecified, nullptr, nullptr);
        if (err == paNoError)
            err = Pa_StartStream(stream_);
        // The destructor doesn't run when a constructor throws, so everything is undone here;
        // stream_ is still null if opening failed.
        if (err != paNoError) {
            if (stream_)
                Pa_CloseStream(stream_);
            Pa_Terminate();
            throw std::runtime_error(std::string("No sound output is available: ") + Pa_GetErrorText(err));
        }
    }
    ~PortAudioOutput() override
    {
        Pa_StopStream(stream_);  // plays out what is buffered
        Pa_CloseStream(stream_);
        Pa_Terminate();
    }
    void write(const float* samples, std::size_t count) override
    {
        const PaError err = Pa_WriteStream(stream_, samples, static_cast<unsigned long>(count));
        // An underflow reports a gap before this call; the new samples were still taken, so
        // playing goes on.
        if (err != paNoError && err != paOutputUnderflowed)
            throw std::runtime_error(std::string("The sound output failed: ") + Pa_GetErrorText(err));
    }

private:
    PaStream* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> open_system_audio(int rate) { return std::make_unique<PortAudioOutput>(rate); }

}  // namespace vivuruzoriz::speech
