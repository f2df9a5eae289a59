#include "app/audio_bank.h"

#include "app/dumb_api.h"
#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

void reportUnusable(const char* path, const char* why) {
    fprintf(stderr, "tovaquill: cannot use %s (%s); its slot stays empty\n", path, why);
    fflush(stderr);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "it is a directory";
    if (S_ISFIFO(mode))
        return "it is a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISSOCK(mode))
        return "it is a socket";
    return "it is not a regular file";
}

// Only a regular file may reach the loaders: opening a named pipe would
// block start-up until something writes to it, and a device may never end.
// A missing file is not a fault, so it goes unreported.
bool loadable(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno != ENOENT)
            reportUnusable(path, strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reportUnusable(path, kindOf(st.st_mode));
        return false;
    }
    return true;
}

// Why a regular file that a loader refused could not be used.
void reportRefused(const char* path, const char* notWhat) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reportUnusable(path, strerror(errno));
        return;
    }
    struct stat st;
    const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
    close(fd);
    reportUnusable(path, empty ? "the file is empty" : notWhat);
}

SAMPLE* loadSampleSlot(const char* path) {
    if (!path || !loadable(path))
        return nullptr;
    SAMPLE* sample = load_sample(path);
    if (!sample)
        reportRefused(path, "not a sound sample the game can read");
    return sample;
}

DUH* loadModuleSlot(const char* path) {
    if (!loadable(path))
        return nullptr;
    DUH* module = dumb_load_xm_quick(path);
    if (!module)
        reportRefused(path, "not an XM module the game can read");
    return module;
}

} // namespace

void loadAudioBank() {
    for (int i = 0; i < kSampleSlots; ++i)
        sampleSlots[i] = loadSampleSlot(kSampleFiles[i]);
    for (int i = 0; i < kModuleSlots; ++i)
        moduleSlots[i] = loadModuleSlot(kModuleFiles[i]);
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
