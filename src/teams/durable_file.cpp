#include "teams/durable_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStamp stampFrom(const struct stat& st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedSeconds = st.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return stamp;
}

// A symbolic link (a kiosk may keep its teams elsewhere) is followed, so the
// link stays and the file it points to is replaced.
std::string fileBehind(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool syncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    const int syncError = errno;
    close(fd);
    errno = syncError;
    return synced;
}

} // namespace

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

ReadOutcome readWholeFile(const std::string& path, std::string& contents, FileStamp& stamp,
                          std::string& reason) {
    contents.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int openError = errno;
        reason = strerror(openError);
        return openError == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        reason = strerror(errno);
    else if (S_ISDIR(st.st_mode))
        reason = strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file"; // a pipe or a device would never end
    else
        reason.clear();
    if (!reason.empty()) {
        close(fd);
        return ReadOutcome::Unreadable;
    }
    stamp = stampFrom(st);
    contents.resize(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    for (;;) {
        if (filled == contents.size())
            contents.resize(filled + 65536); // the file grew since fstat
        const ssize_t got = read(fd, &contents[filled], contents.size() - filled);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            reason = strerror(errno);
            close(fd);
            contents.clear();
            return ReadOutcome::Unreadable;
        }
        filled += static_cast<size_t>(got);
    }
    contents.resize(filled);
    close(fd);
    return ReadOutcome::Read;
}

bool replaceFile(const std::string& path, const std::string& contents, FileStamp& stamp,
                 std::string& reason) {
    const std::string target = fileBehind(path);
    // One temporary name per process: copies of the game (or test runs)
    // sharing a directory never write into each other's temporary file.
    const std::string temporary = target + ".tmp-" + std::to_string(getpid());
    unlink(temporary.c_str()); // left over from a run that was killed
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        reason = strerror(errno);
        return false;
    }
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777); // the replacement keeps the file's permissions
    struct stat written;
    bool ok = writeAll(fd, contents.data(), contents.size()) && fsync(fd) == 0 &&
              fstat(fd, &written) == 0;
    if (!ok)
        reason = strerror(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        reason = strerror(errno);
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        reason = strerror(errno);
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    if (!syncDirectory(directoryOf(target))) {
        reason = strerror(errno);
        return false;
    }
    stamp = stampFrom(written);
    return true;
}

bool appendDurably(const std::string& path, const std::string& text, std::string& reason) {
    const std::string target = fileBehind(path);
    const bool existed = pathExists(target);
    const int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = strerror(errno);
        return false;
    }
    struct stat before;
    const bool sized = fstat(fd, &before) == 0;
    bool ok = sized && writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    if (!ok) {
        reason = strerror(errno);
        // Half a line would be joined to the next append: take it back.
        if (sized && ftruncate(fd, before.st_size) == 0)
            fsync(fd);
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        reason = strerror(errno);
    }
    // A new file's name is only durable once its directory is.
    if (ok && !existed && !syncDirectory(directoryOf(target))) {
        ok = false;
        reason = strerror(errno);
    }
    return ok;
}

bool currentStamp(const std::string& path, FileStamp& stamp) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    stamp = stampFrom(st);
    return true;
}

namespace {

// "<path>.<tag>-<unix time>", with "-2", "-3"... when that is taken.
std::string freeName(const std::string& path, const char* tag) {
    const std::string base = path + "." + tag + "-" + std::to_string(time(nullptr));
    std::string name = base;
    for (int n = 2; pathExists(name); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

} // namespace

bool moveAside(const std::string& path, std::string& newPath, std::string& reason) {
    newPath = freeName(path, "unreadable");
    if (rename(path.c_str(), newPath.c_str()) != 0) {
        reason = strerror(errno);
        return false;
    }
    return true;
}

bool keepCopy(const std::string& path, const std::string& contents, const char* tag,
              std::string& copyPath, std::string& reason) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        copyPath = freeName(path, tag);
        // A second name for the same file costs no room, so it works on a
        // full disk; the next save renames a new file over `path`.
        if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, copyPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            syncDirectory(directoryOf(copyPath));
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    // Where links are refused (another file system behind a symbolic link,
    // or one without them), a copy of the bytes.
    FileStamp stamp;
    return replaceFile(copyPath, contents, stamp, reason);
}
