// The installed game finds its assets next to its program and runs in a
// per-user directory; the game from a build tree runs where it is started.
#include "app/data_dir.h"
#include "files.h"

#include "screen_test.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes a file, making its directories first.
void placeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    writeFile(path, text);
}

// An installed tree: <prefix>/games/tovaquill and <prefix>/share/games/tovaquill.
fs::path makeInstall(const fs::path& prefix) {
    placeFile(prefix / "games" / "tovaquill", "");
    placeFile(prefix / "share/games/tovaquill/wav/blip.wav", "RIFF-blip");
    placeFile(prefix / "share/games/tovaquill/xm/VELKTONtitle.xm", "XM-title");
    return prefix / "share/games/tovaquill";
}

// A null value removes the variable, which is not the same as setting it to an empty string; the
// cases below test both.
void setEnv(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Puts both variables back when the test leaves its scope, even through a failed assertion, so
// later tests in the process see the real environment. The flags are read first because a
// std::string must not be built from the null that getenv gives for an unset variable.
struct SavedEnv {
    std::string xdg, home;
    bool hadXdg = getenv("XDG_DATA_HOME") != nullptr, hadHome = getenv("HOME") != nullptr;
    SavedEnv() {
        if (hadXdg)
            xdg = getenv("XDG_DATA_HOME");
        if (hadHome)
            home = getenv("HOME");
    }
    ~SavedEnv() {
        setEnv("XDG_DATA_HOME", hadXdg ? xdg.c_str() : nullptr);
        setEnv("HOME", hadHome ? home.c_str() : nullptr);
    }
};

} // namespace

TEST(DataDir, AnInstalledProgramFindsItsAssetsAndABuildTreeDoesNot) {
    TempWorkDir tmp;
    // The asset directory is worked out from the program's path: usr/games/tovaquill leads to
    // usr/share/games/tovaquill. The build tree's program has no such directory to match and gets
    // an empty string.
    const fs::path assets = makeInstall(tmp.dir / "usr");
    EXPECT_EQ(installedAssetDir((tmp.dir / "usr/games/tovaquill").string()), assets.string());
    placeFile(tmp.dir / "src/build/tovaquill", "");
    EXPECT_EQ(installedAssetDir((tmp.dir / "src/build/tovaquill").string()), "");
    // Half an install (no modules) is not taken for one.
    fs::remove_all(assets / "xm");
    EXPECT_EQ(installedAssetDir((tmp.dir / "usr/games/tovaquill").string()), "");
}

TEST(DataDir, TheUserDirectoryFollowsXdgThenHome) {
    SavedEnv saved;
    struct Case {
        const char* xdg;
        const char* home;
        // Empty means that neither variable gives a usable path. Relative paths are passed over:
        // relative/data falls back to HOME, and a relative HOME leaves nothing.
        std::string expected;
    } cases[] = {
        {"/x/data", "/home/p", "/x/data/tovaquill"},
        {nullptr, "/home/p", "/home/p/.local/share/tovaquill"},
        {"relative/data", "/home/p", "/home/p/.local/share/tovaquill"},
        {"", "/home/p", "/home/p/.local/share/tovaquill"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const Case& c : cases) {
        setEnv("XDG_DATA_HOME", c.xdg);
        setEnv("HOME", c.home);
        EXPECT_EQ(userDataDir(), c.expected) << "XDG_DATA_HOME=" << (c.xdg ? c.xdg : "(unset)")
                                             << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

TEST(DataDir, FirstRunCopiesTheAssetsAndLaterRunsKeepWhatIsThere) {
    TempWorkDir tmp;
    const fs::path assets = makeInstall(tmp.dir / "usr");
    const fs::path user = tmp.dir / "home/.local/share/tovaquill";
    // None of the target's directories exist yet, so the copy has to make the whole path.
    ASSERT_TRUE(copyMissing(assets.string(), user.string()));
    EXPECT_EQ(readFile(user / "wav/blip.wav"), "RIFF-blip");
    EXPECT_EQ(readFile(user / "xm/VELKTONtitle.xm"), "XM-title");

    // The save file and a file the operator replaced survive an upgrade that
    // brings a new asset.
    placeFile(user / "savedat.bin", "0,0,0,17,\n");
    // blip.wav now differs from the installed one and select.wav is new, so the second copy must
    // leave the first alone because it is there and still bring the other.
    placeFile(user / "wav/blip.wav", "operator's own");
    placeFile(assets / "wav/select.wav", "RIFF-select");
    ASSERT_TRUE(copyMissing(assets.string(), user.string()));
    EXPECT_EQ(readFile(user / "savedat.bin"), "0,0,0,17,\n");
    EXPECT_EQ(readFile(user / "wav/blip.wav"), "operator's own");
    EXPECT_EQ(readFile(user / "wav/select.wav"), "RIFF-select");
    // Nothing is left beside the copies.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(user / "wav"))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, hence the sort. The exact comparison would show a
    // temporary file left in wav as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blip.wav", "select.wav"}));
}

TEST(DataDir, AUserDirectoryThatCannotBeMadeIsReported) {
    TempWorkDir tmp;
    const fs::path assets = makeInstall(tmp.dir / "usr");
    // A plain file in the place of a parent directory makes the creation fail whatever rights the
    // user has.
    placeFile(tmp.dir / "blocker", "a file where the directory should go");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(copyMissing(assets.string(), (tmp.dir / "blocker/tovaquill").string()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tovaquill: cannot create"), std::string::npos) << err;
}

TEST(DataDir, AnAssetThatCannotBeReadIsReportedAndTheOthersAreCopied) {
    TempWorkDir tmp;
    const fs::path assets = makeInstall(tmp.dir / "usr");
    // A pipe never ends: copying it must neither hang nor leave a stub.
    ASSERT_EQ(mkfifo((assets / "wav/pipe.wav").c_str(), 0644), 0);
    const fs::path user = tmp.dir / "home/.local/share/tovaquill";
    testing::internal::CaptureStderr();
    // An ordinary open for reading waits until a pipe gets a writer, so a copy that treated it as
    // a file would stop here. One bad entry makes the whole result false, yet blip.wav beside it
    // and the module in xm must still arrive.
    EXPECT_FALSE(copyMissing(assets.string(), user.string()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tovaquill: cannot read " + (assets / "wav/pipe.wav").string()),
              std::string::npos)
        << err;
    EXPECT_EQ(readFile(user / "wav/blip.wav"), "RIFF-blip");
    EXPECT_EQ(readFile(user / "xm/VELKTONtitle.xm"), "XM-title");
    EXPECT_FALSE(fs::exists(user / "wav/pipe.wav"));
}
