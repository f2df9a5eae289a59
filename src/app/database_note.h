// The kiosk's note of the teams database it plays on (teams/database_note.h).
#pragma once

// Notes the database that `setting` (TOVAQUILL_TEAMS) names, without any
// password, in the game directory (the working one), or takes the note away
// when `setting` is empty or unset and the teams are in the save file.
// Written durably, and only when it changes. A note that cannot be written
// is said in one line on standard error, and the game plays on.
void noteTeamsDatabase(const char* setting);
