// The save file's dealings with the file system (also used to copy the
// installed assets): reading a file whole, and replacing it so that a crash or
// a power cut at any moment leaves either the old file or the new one, never a
// mix, a stub or nothing.
#pragma once

#include <cstdint>
#include <string>

// Which file a path named when it was last read or written. A file that
// still has the same stamp is taken to be unchanged.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

bool operator==(const FileStamp& a, const FileStamp& b);

// The directory part of `path`: "." for a bare name, "/" for a file in the root.
std::string directoryOf(const std::string& path);

// Whether `path` names anything, a dangling symbolic link included.
bool pathExists(const std::string& path);

enum class ReadOutcome { Missing, Read, Unreadable };

// Reads the whole file. Unreadable means it exists but cannot be read;
// `reason` then says why.
ReadOutcome readWholeFile(const std::string& path, std::string& contents, FileStamp& stamp,
                          std::string& reason);

// Writes `contents` to a temporary file beside the file that `path` names,
// flushes it to the disk, renames it over that file and flushes the
// directory. On failure the old file stays and `reason` says why.
bool replaceFile(const std::string& path, const std::string& contents, FileStamp& stamp,
                 std::string& reason);

// Appends `text` to the file that `path` names (made when missing) and
// flushes it to the disk before returning. On failure `reason` says why, and
// what was written of `text` is taken back.
bool appendDurably(const std::string& path, const std::string& text, std::string& reason);

// The stamp of the file that `path` names now; false when there is none.
bool currentStamp(const std::string& path, FileStamp& stamp);

// Renames `path` to "<path>.unreadable-<unix time>" (with "-2", "-3"... when
// that is taken), keeping a file the game cannot read out of the way of the
// next save.
bool moveAside(const std::string& path, std::string& newPath, std::string& reason);

// Keeps the file that `path` names as it is under a second name,
// "<path>.<tag>-<unix time>" (with "-2", "-3"... when that is taken): a hard
// link, or where that is refused a durable copy of `contents`, which must be
// the file's bytes.
bool keepCopy(const std::string& path, const std::string& contents, const char* tag,
              std::string& copyPath, std::string& reason);
