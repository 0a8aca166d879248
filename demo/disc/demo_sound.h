/* The demo's sound step (demo_sound.c). */
#ifndef KT3_DEMO_SOUND_H
#define KT3_DEMO_SOUND_H

enum { kTuneNotes = 4 };
/* The tune's notes and the SAS voice's note, in Hz: the road test looks for each in the mixer's
 * output. */
extern const float kTuneHz[kTuneNotes];
extern const float kSasHz;

struct SoundReport {
    int tune;  /* 0, or the error of the channel */
    int sas;   /* 0, 1 when the voice had not ended after key-off, or an error */
    int atrac; /* 0, or the error that ended the music */
    int atracFrames;
    int atracSamples;
    int atracChannels;
};

void playSound(struct SoundReport* report);

#endif
