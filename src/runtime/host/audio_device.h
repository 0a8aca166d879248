// The host sound output: one SDL audio stream on the default playback device, signed 16-bit
// little-endian stereo at 44100 Hz, without a callback. The mixer appends frames (4 bytes each)
// and SDL's device thread pulls them. Without a device the game runs silent.
//
// Threads: emulation thread only; SDL's stream is locked inside, so the device thread's reads
// need nothing of ours.
#pragma once

#include <cstdint>

namespace kt2rt::host {

// Starts SDL's audio subsystem once (init calls it); a failure is remembered for openAudio.
void startAudioSubsystem();

// Opens the stream and starts playback; on failure logs "could not open audio device: %s" once
// on channel "AUDIO" and leaves no stream.
void openAudio();

bool audioIsOpen();

// Appends count stereo frames; nothing without a stream.
void queueAudio(const std::int16_t* frames, std::uint32_t count);

// Frames still queued in the stream; 0 without one.
std::uint64_t queuedAudioFrames();

// Destroys the stream and stops the audio subsystem (shutdown).
void closeAudio();

} // namespace kt2rt::host
