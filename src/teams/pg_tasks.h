// Every kiosk of one teams database shows the same tasks: a team's task
// number means one text whichever kiosk it comes back to. The first kiosk
// records its tasks' fingerprint; the others must bring the same one.
#pragma once

#include "teams/pg_link.h"

#include <string>

enum class TasksAgreement {
    Agreed,  // recorded now, or the same as recorded
    Differs, // `recorded` holds the other kiosks' fingerprint
    Failed,  // `recorded` holds why the database could not be asked
};

TasksAgreement agreePgTasks(PgLink& link, const std::string& fingerprint, std::string& recorded);

// Drops the recorded fingerprint, so the next kiosk to start records its own.
// False with `failure` naming what failed.
bool forgetPgTasks(const char* conninfo, std::string& failure);
