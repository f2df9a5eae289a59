#include "teams/lease_pool.h"

#include "teams/damaged_lines.h"
#include "teams/durable_file.h"

#include <cstdio>

std::string leasePoolPath = "kiosk-leases";

std::string leasePoolText(const LeasePool& pool) {
    std::string text = "leases " + pool.event + (pool.kiosk.empty() ? "" : " " + pool.kiosk) + "\n";
    for (const CodeName name : pool.names)
        text += std::to_string(name.wordIndex) + " " + std::to_string(name.suffix) + "\n";
    return text;
}

LeasePool loadLeasePool(const std::string& path) {
    LeasePool pool;
    std::string text, reason;
    FileStamp stamp;
    switch (readWholeFile(path, text, stamp, reason)) {
    case ReadOutcome::Missing:
        return pool;
    case ReadOutcome::Unreadable:
        fprintf(stderr,
                "tovaquill: cannot read the leased code names %s (%s); welcomes wait for "
                "the teams database\n",
                path.c_str(), reason.c_str());
        fflush(stderr);
        return pool;
    case ReadOutcome::Read:
        break;
    }
    std::string damaged;
    size_t damagedCount = 0;
    size_t start = 0;
    bool header = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        CodeName name;
        char event[72] = {};
        char kiosk[40] = {};
        int used = 0, word = 0, suffix = 0;
        if (!header && sscanf(line.c_str(), "leases %71s %39s%n", event, kiosk, &used) == 2 &&
            static_cast<size_t>(used) == line.size()) {
            pool.event = event;
            pool.kiosk = kiosk;
            header = true;
        } else if (!header && sscanf(line.c_str(), "leases %71s%n", event, &used) == 1 &&
                   static_cast<size_t>(used) == line.size()) {
            pool.event = event;
            header = true;
        } else if (header && sscanf(line.c_str(), "%d %d%n", &word, &suffix, &used) == 2 &&
                   static_cast<size_t>(used) == line.size() && word >= 0 && word < kCodeWordCount &&
                   suffix >= 0) {
            name = CodeName{word, suffix};
            pool.names.push_back(name);
        } else if (!line.empty()) {
            damaged += line + "\n";
            ++damagedCount;
        }
    }
    keepDamagedAside(path, damaged, damagedCount, "the leased code names");
    return pool;
}

bool saveLeasePool(const std::string& path, const LeasePool& pool, std::string& reason) {
    FileStamp stamp;
    return replaceFile(path, leasePoolText(pool), stamp, reason);
}
