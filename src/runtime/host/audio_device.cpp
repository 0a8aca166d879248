/*
 * Holds one SDL audio stream and the result of starting SDL's audio subsystem in a single
 * function-local state that all the functions share. openAudio starts the subsystem when that has
 * not been tried, then creates the stream. closeAudio undoes both and clears the state, so a later
 * openAudio begins afresh.
 */
#include "runtime/host/audio_device.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "runtime/core/log.h"

namespace kt2rt::host {
namespace {

constexpr int kBytesPerFrame = 4;

struct AudioState {
    SDL_AudioStream* stream = nullptr;
    bool subsystemTried = false;
    bool subsystemUp = false;
    std::string subsystemError;
};

AudioState& audio() {
    static AudioState state;
    return state;
}

} // namespace

void startAudioSubsystem() {
    AudioState& a = audio();
    if (a.subsystemTried) return;
    a.subsystemTried = true;
    a.subsystemUp = SDL_InitSubSystem(SDL_INIT_AUDIO);
    // Copied at once, because later SDL calls may replace the text before openAudio logs it.
    if (!a.subsystemUp) a.subsystemError = SDL_GetError();
}

void openAudio() {
    AudioState& a = audio();
    if (a.stream != nullptr) return;
    startAudioSubsystem();
    if (!a.subsystemUp) {
        logMessage(kLogError, "AUDIO", "could not open audio device: %s", a.subsystemError.c_str());
        return;
    }
    SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
    a.stream =
        SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (a.stream == nullptr) {
        logMessage(kLogError, "AUDIO", "could not open audio device: %s", SDL_GetError());
        return;
    }
    // Such a device starts paused.
    SDL_ResumeAudioStreamDevice(a.stream);
}

bool audioIsOpen() { return audio().stream != nullptr; }

void queueAudio(const std::int16_t* frames, std::uint32_t count) {
    AudioState& a = audio();
    if (a.stream == nullptr || frames == nullptr || count == 0) return;
    // SDL takes the byte count as an int, so at most 536870911 frames (2147483644 bytes) go in;
    // the rest is dropped.
    count = std::min<std::uint32_t>(count, INT32_MAX / kBytesPerFrame);
    SDL_PutAudioStreamData(a.stream, frames, static_cast<int>(count * kBytesPerFrame));
}

std::uint64_t queuedAudioFrames() {
    AudioState& a = audio();
    if (a.stream == nullptr) return 0;
    int bytes = SDL_GetAudioStreamQueued(a.stream);
    // SDL reports failure as -1, which counts as an empty queue.
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) / kBytesPerFrame : 0;
}

void closeAudio() {
    AudioState& a = audio();
    // The stream goes while its subsystem is still up.
    if (a.stream != nullptr) SDL_DestroyAudioStream(a.stream);
    a.stream = nullptr;
    if (a.subsystemUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    a = AudioState{};
}

} // namespace kt2rt::host
