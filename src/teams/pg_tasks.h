// Every kiosk of one teams database shows the same tasks: a team's task
// number means one text whichever kiosk it comes back to. The first kiosk
// records its tasks' fingerprint, and the tasks file itself beside it, so the
// organiser's tools name teams in the event's words on any machine; the
// others must bring the same fingerprint.
#pragma once

#include "teams/pg_link.h"

#include <string>

enum class TasksAgreement {
    Agreed,  // recorded now, or the same as recorded
    Differs, // `recorded` holds the other kiosks' fingerprint
    Failed,  // `recorded` holds why the database could not be asked
};

// Records `fingerprint` and `text` (the tasks file it is of; "" records the
// fingerprint alone) when none is recorded; a record of the same fingerprint
// without its text, as older kiosks left it, gets `text`.
TasksAgreement agreePgTasks(PgLink& link, const std::string& fingerprint, const std::string& text,
                            std::string& recorded);

// Drops the recorded fingerprint, so the next kiosk to start records its own.
// False with `failure` naming what failed.
bool forgetPgTasks(const char* conninfo, std::string& failure);

// What a teams database keeps of its kiosks' tasks, for the organiser's
// tools.
struct PgTasks {
    std::string fingerprint; // "" when no kiosk has recorded any
    std::string text;        // "" while only the fingerprint is kept (older kiosks)
    bool denied = false;     // kept, but this role may not read them
};

// Reads them in one read-only snapshot, as every reader does: tables of an
// older version keep no text. False with `failure` set when the database
// cannot be read.
bool readPgTasks(const char* conninfo, PgTasks& tasks, std::string& failure);
