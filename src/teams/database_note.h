// The note a kiosk that plays on a teams database keeps in its game
// directory: the connection string of its TOVAQUILL_TEAMS without any
// password, after a comment line, so that tovaquill-teams run there (as the
// kiosk's user, who has no TOVAQUILL_TEAMS of the service's) reads the
// database the kiosk plays on rather than its old save file. A kiosk that
// keeps its teams in the save file keeps no note.
#pragma once

constexpr const char* kDatabaseNotePath = "teams-database";
