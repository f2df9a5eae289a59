// Samples and modules loaded at start-up and kept for the whole run. Nothing
// plays them yet; a missing file just leaves its slot empty, and a file that
// is there but cannot be used leaves it empty with a line on standard error.
#pragma once

struct SAMPLE;
struct DUH;

constexpr int kSampleSlots = 12;
constexpr int kModuleSlots = 15;

extern SAMPLE* sampleSlots[kSampleSlots];
extern DUH* moduleSlots[kModuleSlots];

// The file each slot loads from, relative to the working directory; nullptr
// for a slot that stays empty.
extern const char* const kSampleFiles[kSampleSlots];
extern const char* const kModuleFiles[kModuleSlots];

// Installs sound (a failure is reported and start-up goes on), then loads
// every slot.
void startSoundAndAudioBank();

// Fills the slots from the files; used by start-up and by tests.
void loadAudioBank();
