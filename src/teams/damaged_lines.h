// Lines of a kiosk's own file that the game could not have written: kept in
// "<path>.damaged" for the operator, reported, and never a reason to stop.
#pragma once

#include <cstddef>
#include <string>

// Appends `lines` (`count` of them, each ending in a newline) to
// "<path>.damaged" durably, and says so on standard error, calling the file
// `what` ("the copy of the teams").
void keepDamagedAside(const std::string& path, const std::string& lines, size_t count,
                      const std::string& what);
