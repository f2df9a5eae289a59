// The audio bank against the real asset files, and against a copy of them
// with some files missing or damaged.
#include "app/audio_bank.h"
#include "temp_dir.h"

#include "app/dumb_api.h"
#include <allegro.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The bank opens its assets relative to the working directory and fills global slots, both of
// which outlive a test. Each test therefore changes directory, loads and checks, and the fixture
// then empties the slots and returns to where it started.
class AudioBankTest : public testing::Test {
  protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd = cwd;
        dumb_register_stdfiles();
    }

    void TearDown() override {
        freeSlots();
        // The temporary directory is a member, removed after TearDown, so the process has already
        // left it by then.
        EXPECT_EQ(chdir(savedCwd.c_str()), 0) << "could not return to " << savedCwd;
    }

    // A fresh directory holding a copy of the game's wav/ and xm/.
    void enterCopyOfData() {
        ASSERT_FALSE(tempDir.path.empty());
        fs::copy(fs::path(TOVAQUILL_DATA_DIR) / "wav", tempDir.path / "wav");
        fs::copy(fs::path(TOVAQUILL_DATA_DIR) / "xm", tempDir.path / "xm");
        ASSERT_EQ(chdir(tempDir.path.c_str()), 0);
    }

    // Clearing each pointer after its release keeps a later test from seeing or freeing a dead
    // sample. Each module slot is unloaded separately, which is right only while no two slots
    // share one DUH; the shipped-assets test checks that for slots 3 and 4.
    static void freeSlots() {
        for (SAMPLE*& s : sampleSlots) {
            if (s)
                destroy_sample(s);
            s = nullptr;
        }
        for (DUH*& d : moduleSlots) {
            if (d)
                unload_duh(d);
            d = nullptr;
        }
    }

    // Checks both directions: a listed slot has to be empty and an unlisted one has to be filled.
    // With {10} and {}, sample 10 must be null and all other samples and all modules must be
    // loaded.
    static void expectEmptyExactly(const std::set<int>& emptySamples,
                                   const std::set<int>& emptyModules) {
        for (int i = 0; i < kSampleSlots; ++i)
            EXPECT_EQ(sampleSlots[i] == nullptr, emptySamples.count(i) == 1) << "sample slot " << i;
        for (int i = 0; i < kModuleSlots; ++i)
            EXPECT_EQ(moduleSlots[i] == nullptr, emptyModules.count(i) == 1) << "module slot " << i;
    }

    std::string savedCwd;
    TempDir tempDir{"tovaquill-audio"};
};

TEST_F(AudioBankTest, ShippedAssetsFillEverySlotThatHasAFile) {
    ASSERT_EQ(chdir(TOVAQUILL_DATA_DIR), 0) << "no data directory at " << TOVAQUILL_DATA_DIR;
    loadAudioBank();

    expectEmptyExactly({10}, {}); // slot 10 has no file
    // If both slots held the same pointer, freeSlots() would unload it twice.
    EXPECT_NE(moduleSlots[3], moduleSlots[4]) << "one file, but two separate modules";
}

TEST_F(AudioBankTest, MissingOrDamagedFilesLeaveOnlyTheirSlotsEmpty) {
    // Has to come first: the relative paths below then name files in the copy and leave the
    // shipped assets alone.
    enterCopyOfData();
    fs::remove("wav/die.wav");                                  // slot 2
    fs::remove("xm/VELKTONboss4.xm");                           // slots 3 and 4
    std::ofstream("wav/laser.wav") << "not a wave file";        // slot 9
    std::ofstream("xm/VELKTONtitle.xm") << "not a module file"; // slot 14
    loadAudioBank();

    expectEmptyExactly({2, 9, 10}, {3, 4, 14});
}

TEST_F(AudioBankTest, NoAssetDirectoriesGiveAnEmptyBank) {
    enterCopyOfData();
    fs::remove_all("wav");
    fs::remove_all("xm");
    loadAudioBank();

    // The expected sets are built from the slot counts, so they stay complete when the bank grows.
    std::set<int> allSamples, allModules;
    for (int i = 0; i < kSampleSlots; ++i)
        allSamples.insert(i);
    for (int i = 0; i < kModuleSlots; ++i)
        allModules.insert(i);
    expectEmptyExactly(allSamples, allModules);
}

} // namespace
