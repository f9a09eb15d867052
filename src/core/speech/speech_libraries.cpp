// espeak-ng and PortAudio are opened when first needed, not by the loader: together with
// what they bring (PulseAudio, JACK, codecs) they are some twenty shared libraries that every
// start would otherwise map and relocate before the program's first line, on the way to its
// first page. (The start's search for the system voices opens espeak-ng on a thread of its
// own.) The functions the program calls are defined here and forward to the library; without
// it installed they fail as the library itself does when it can't start.
#ifndef _WIN32

#include <espeak-ng/speak_lib.h>
#include <portaudio.h>

#include <dlfcn.h>


namespace {

void* open_library(const char* soname)
{
    // RTLD_NODELETE: the library stays for the process, as a linked one would.
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* espeak_library()
{
    static void* const library = open_library("libespeak-ng.so.1");
    return library;
}

void* portaudio_library()
{
    static void* const library = open_library("libportaudio.so.2");
    return library;
}

// The library's own function of the same type as ours, or null without the library.
template <typename F>
F find(void* library, const char* name)
{
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

#define ESPEAK_FUNCTION(name) static const auto real = find<decltype(&name)>(espeak_library(), #name)
#define PORTAUDIO_FUNCTION(name) static const auto real = find<decltype(&name)>(portaudio_library(), #name)

}  // namespace

extern "C" {

int espeak_Initialize(espeak_AUDIO_OUTPUT output, int buflength, const char* path, int options)
{
    ESPEAK_FUNCTION(espeak_Initialize);
    return real ? real(output, buflength, path, options) : EE_INTERNAL_ERROR;
}

const espeak_VOICE** espeak_ListVoices(espeak_VOICE* voice_spec)
{
    ESPEAK_FUNCTION(espeak_ListVoices);
    return real ? real(voice_spec) : nullptr;
}

espeak_ERROR espeak_SetParameter(espeak_PARAMETER parameter, int value, int relative)
{
    ESPEAK_FUNCTION(espeak_SetParameter);
    return real ? real(parameter, value, relative) : EE_INTERNAL_ERROR;
}

void espeak_SetSynthCallback(t_espeak_callback* callback)
{
    ESPEAK_FUNCTION(espeak_SetSynthCallback);
    if (real)
        real(callback);
}

espeak_ERROR espeak_SetVoiceByName(const char* name)
{
    ESPEAK_FUNCTION(espeak_SetVoiceByName);
    return real ? real(name) : EE_INTERNAL_ERROR;
}

espeak_ERROR espeak_SetVoiceByProperties(espeak_VOICE* voice_spec)
{
    ESPEAK_FUNCTION(espeak_SetVoiceByProperties);
    return real ? real(voice_spec) : EE_INTERNAL_ERROR;
}

espeak_ERROR espeak_Synth(const void* text, size_t size, unsigned int position, espeak_POSITION_TYPE position_type,
                          unsigned int end_position, unsigned int flags, unsigned int* unique_identifier,
                          void* user_data)
{
    ESPEAK_FUNCTION(espeak_Synth);
    return real ? real(text, size, position, position_type, end_position, flags, unique_identifier, user_data)
                : EE_INTERNAL_ERROR;
}

const char* espeak_TextToPhonemes(const void** textptr, int textmode, int phonememode)
{
    ESPEAK_FUNCTION(espeak_TextToPhonemes);
    if (real)
        return real(textptr, textmode, phonememode);
    // Nothing more to read: callers loop until the text pointer is cleared.
    if (textptr)
        *textptr = nullptr;
    return nullptr;
}

PaError Pa_Initialize(void)
{
    PORTAUDIO_FUNCTION(Pa_Initialize);
    return real ? real() : paNotInitialized;
}

PaError Pa_Terminate(void)
{
    PORTAUDIO_FUNCTION(Pa_Terminate);
    return real ? real() : paNotInitialized;
}

const char* Pa_GetErrorText(PaError error)
{
    PORTAUDIO_FUNCTION(Pa_GetErrorText);
    return real ? real(error) : "PortAudio (libportaudio.so.2) is not installed";
}

const char* Pa_GetVersionText(void)
{
    PORTAUDIO_FUNCTION(Pa_GetVersionText);
    return real ? real() : "";
}

PaError Pa_OpenDefaultStream(PaStream** stream, int input_channels, int output_channels, PaSampleFormat format,
                             double rate, unsigned long frames_per_buffer, PaStreamCallback* callback, void* user_data)
{
    PORTAUDIO_FUNCTION(Pa_OpenDefaultStream);
    return real ? real(stream, input_channels, output_channels, format, rate, frames_per_buffer, callback, user_data)
                : paNotInitialized;
}

PaError Pa_StartStream(PaStream* stream)
{
    PORTAUDIO_FUNCTION(Pa_StartStream);
    return real ? real(stream) : paNotInitialized;
}

PaError Pa_StopStream(PaStream* stream)
{
    PORTAUDIO_FUNCTION(Pa_StopStream);
    return real ? real(stream) : paNotInitialized;
}

PaError Pa_CloseStream(PaStream* stream)
{
    PORTAUDIO_FUNCTION(Pa_CloseStream);
    return real ? real(stream) : paNotInitialized;
}

PaError Pa_WriteStream(PaStream* stream, const void* buffer, unsigned long frames)
{
    PORTAUDIO_FUNCTION(Pa_WriteStream);
    return real ? real(stream, buffer, frames) : paNotInitialized;
}

}  // extern "C"

#endif
