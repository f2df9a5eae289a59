// What the kiosk tells its operator names a team's place as the organiser's
// page does ("FRIENDS task 2 of 8"), never by the task's index. The chains
// that give those words stand above the teams, so the kiosk's program hands
// its namer down at start-up.
#pragma once

#include <cstdint>
#include <string>

// The place of a team at `taskIndex` (-1: finished). Until the program sets
// it, "task N".
extern std::string (*teamPlaceName)(int32_t taskIndex);
