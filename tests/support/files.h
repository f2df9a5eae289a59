// Whole files in and out, byte for byte, for tests that look at what the game
// left on disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// The save file of a test that runs in its own working directory, as the
// game left it there; empty when there is none.
inline std::string readSaveFile() {
    return readFile("savedat.bin");
}

// The paths of the entries of `dir` whose names start with `prefix`: the
// copies and leftovers the game puts beside the save file.
inline std::vector<std::string> entriesStartingWith(const std::string& dir,
                                                    const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}
