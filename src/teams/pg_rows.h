// Rows of the teams table to Team records, read in binary form.
#pragma once

#include "teams/pg_link.h"
#include "teams/team_list.h"

#include <cstdint>
#include <libpq-fe.h>

// The columns every team read selects, in the order teamFromRow expects.
#define TEAM_COLUMNS "id, reserved, word_index, suffix, task_index, task_counter, damaged_line"

// Every team in creation order, as a binary result of TEAM_COLUMNS; nullptr
// with the link's lastError set when the database cannot be read.
PgResult pgAllTeams(PgLink& link);

// The team in `row` of a binary result of TEAM_COLUMNS; its id in `id`.
Team teamFromRow(const PGresult* result, int row, int64_t& id);
