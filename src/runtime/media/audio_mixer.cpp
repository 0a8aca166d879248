#include "runtime/media/audio_mixer.h"

#include "runtime/kernel/scheduler.h"

namespace kt2rt {

void audioInit() { kernel::addPeriodicTimer(kAudioMixPeriodUs, audioMixTick); }

void audioMixTick(u64) {}

} // namespace kt2rt
