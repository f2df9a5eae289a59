#include "teams/place_names.h"

namespace {

std::string byIndex(int32_t taskIndex) {
    return taskIndex < 0 ? "finished" : "task " + std::to_string(taskIndex);
}

} // namespace

std::string (*teamPlaceName)(int32_t taskIndex) = byIndex;
