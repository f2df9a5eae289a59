#include "app/audio_bank.h"

#include <allegro.h>
#include <cstdio>
#include <cstdlib>
#include <dumb.h>

SAMPLE* sampleSlots[kSampleSlots];
DUH* moduleSlots[kModuleSlots];

const char* const kSampleFiles[kSampleSlots] = {
    "wav/blip.wav",
    "wav/select.wav",
    "wav/die.wav",
    "wav/hitboss.wav",
    "wav/lethalexplosion.wav",
    "wav/nonlethalhit.wav",
    "wav/target.wav",
    "wav/bigbang.wav",
    "wav/bigbang2.wav",
    "wav/laser.wav",
    nullptr,
    "wav/targeton.wav",
};

// Slots 3 and 4 load the same file twice: two separate modules.
const char* const kModuleFiles[kModuleSlots] = {
    "xm/VELKTONboss1.xm",        "xm/VELKTONboss2.xm",  "xm/VELKTONboss3.xm",
    "xm/VELKTONboss4.xm",        "xm/VELKTONboss4.xm",  "xm/VELKTONcalm.xm",
    "xm/VELKTONfinishjingle.xm", "xm/VELKTONlevel1.xm", "xm/VELKTONlevel2.xm",
    "xm/VELKTONlevel3.xm",       "xm/VELKTONlevel4.xm", "xm/VELKTONlevel5.xm",
    "xm/VELKTONselectstage.xm",  "xm/VELKTONstory.xm",  "xm/VELKTONtitle.xm",
};

void loadAudioBank() {
    for (int i = 0; i < kSampleSlots; ++i)
        sampleSlots[i] = kSampleFiles[i] ? load_sample(kSampleFiles[i]) : nullptr;
    for (int i = 0; i < kModuleSlots; ++i)
        moduleSlots[i] = dumb_load_xm_quick(kModuleFiles[i]);
}

void startSoundAndAudioBank() {
    if (install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) != 0) {
        // A message box would wait for a click, and the game runs unattended.
        fprintf(stderr, "Error initialising sound system\n%s\n", allegro_error);
    }
    atexit(dumb_exit);
    set_mixer_quality(0);
    dumb_register_stdfiles();
    loadAudioBank();
}
