/*
 * Saves unparseable lines in a side file and reports the outcome on standard error; a failed save
 * is only reported, since the caller gets no result.
 */
#include "teams/damaged_lines.h"

#include "teams/durable_file.h"

#include <cstdio>

void keepDamagedAside(const std::string& path, const std::string& lines, size_t count,
                      const std::string& what) {
    // `count` is not checked against `lines`: at 0, nothing is written.
    if (count == 0)
        return;
    const std::string asidePath = path + ".damaged";
    std::string reason;
    if (appendDurably(asidePath, lines, reason))
        fprintf(stderr, "tovaquill: %zu damaged line(s) of %s %s kept in %s\n", count, what.c_str(),
                path.c_str(), asidePath.c_str());
    else
        fprintf(stderr, "tovaquill: %s %s has %zu damaged line(s) that cannot be kept aside (%s)\n",
                what.c_str(), path.c_str(), count, reason.c_str());
    fflush(stderr);
}
