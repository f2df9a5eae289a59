// A private directory for one test, and a save file kept in one.
#pragma once

#include "fake_platform.h"
#include "teams/save_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>

// A new empty directory under /tmp, removed with all it holds when it goes,
// even after a test took away its write permission. When none can be made the
// test fails and `path` stays empty.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "tovaquill-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
        else
            ADD_FAILURE() << "cannot make a directory " << pattern << ": " << strerror(errno);
    }
    ~TempDir() {
        if (path.empty())
            return;
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A fresh world whose save file is `path` in a directory of its own, `dir`.
class SaveDirTest : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        ASSERT_FALSE(temp.path.empty());
        dir = temp.path.string();
        path = dir + "/savedat.bin";
        savedPath = saveFilePath;
        saveFilePath = path;
    }
    void TearDown() override { saveFilePath = savedPath; }
    TempDir temp;
    std::string dir, path;

  private:
    std::string savedPath;
};
