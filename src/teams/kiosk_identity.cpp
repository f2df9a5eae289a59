/*
 * Keeps a kiosk's random id and its count of starts in a small text file, and locks the working
 * directory against a second process. readKioskIdentity loads or makes the identity but raises the
 * count only in memory; saveKioskIdentity must then write it, or the next start would get the same
 * count again. Reading, saving and locking report a failure on standard error and return false.
 */
#include "teams/kiosk_identity.h"

#include "teams/durable_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

std::string kioskIdentityPath = "kiosk-identity";

namespace {

void say(const std::string& line) {
    fprintf(stderr, "tovaquill: %s\n", line.c_str());
    fflush(stderr);
}

bool randomHex(std::string& hex) {
    unsigned char bytes[16];
    size_t filled = 0;
    // getrandom may hand over fewer bytes than asked, or be interrupted by a signal, so the loop
    // goes on from what is already filled.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    static const char* const kHex = "0123456789abcdef";
    hex.clear();
    for (const unsigned char byte : bytes) {
        // High half first: 0x3f becomes "3f", so 16 bytes make the 32 lower-case digits isHexId
        // asks for.
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return true;
}

bool isHexId(const std::string& text) {
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

std::string kioskIdentityText(const KioskIdentity& identity) {
    return "id " + identity.id + "\nstarts " + std::to_string(identity.starts) + "\n";
}

bool parseKioskIdentity(const std::string& text, KioskIdentity& identity) {
    // Room for more than 32 characters, so that an overlong id is seen as such and refused instead
    // of being cut to a fitting length.
    char id[40] = {};
    uint64_t starts = 0;
    int used = 0;
    // %n is not counted among the 2 matches; it stores how many characters were consumed, so
    // anything left over after the count makes `used` differ from the size.
    if (sscanf(text.c_str(), "id %39s\nstarts %" SCNu64 "\n%n", id, &starts, &used) != 2 ||
        static_cast<size_t>(used) != text.size() || !isHexId(id) || starts == 0)
        return false;
    identity.id = id;
    identity.starts = starts;
    return true;
}

bool readKioskIdentity(const std::string& path, KioskIdentity& identity) {
    std::string text, reason;
    FileStamp stamp;
    // Emptied first: an id still empty after the switch means that one has to be drawn.
    identity = KioskIdentity{};
    switch (readWholeFile(path, text, stamp, reason)) {
    case ReadOutcome::Missing:
        break;
    case ReadOutcome::Unreadable:
        say("cannot read this kiosk's identity " + path + " (" + reason + "); fix or remove it");
        return false;
    case ReadOutcome::Read:
        if (parseKioskIdentity(text, identity))
            break;
        {
            std::string aside;
            // The damaged file gets its second name before a later save can replace it; when that
            // fails, the start is refused and the file stays in place.
            if (!keepCopy(path, text, "damaged", aside, reason)) {
                say("this kiosk's identity " + path + " is damaged and cannot be kept aside (" +
                    reason + "); fix or remove it");
                return false;
            }
            say("this kiosk's identity " + path + " is damaged (kept as " + aside +
                "); the kiosk takes a new one, and its old leases wait to be given back");
        }
        identity = KioskIdentity{};
        break;
    }
    if (identity.id.empty() && !randomHex(identity.id)) {
        say(std::string("cannot draw an identity for this kiosk: ") + strerror(errno));
        return false;
    }
    // A new identity goes from 0 to 1, a stored 7 becomes 8.
    ++identity.starts;
    return true;
}

bool saveKioskIdentity(const std::string& path, const KioskIdentity& identity) {
    std::string reason;
    FileStamp stamp;
    if (replaceFile(path, kioskIdentityText(identity), stamp, reason))
        return true;
    say("cannot write this kiosk's identity " + path + " (" + reason + ")");
    return false;
}

bool lockGameDirectory() {
    // Held by the open descriptor until the process ends, however it ends.
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        say(std::string("cannot open the game's directory to lock it: ") + strerror(errno));
        return false;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for its holder to end.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    // close may change errno, so it is kept for the choice of message.
    const int lockError = errno;
    close(fd);
    if (lockError == EWOULDBLOCK)
        say("another copy of the game is running in this directory; one directory serves one "
            "kiosk at a time");
    else
        say(std::string("cannot lock the game's directory: ") + strerror(lockError));
    return false;
}
