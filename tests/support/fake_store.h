// A team store that tests can cut off: the save-file store underneath, every
// progress call recorded, and creation and look-up refused while
// `unreachable` is set, as a shared store out of reach refuses them.
#pragma once

#include "teams/team_store.h"

#include <memory>
#include <string>
#include <vector>

struct FakeStore final : TeamStore {
    std::unique_ptr<TeamStore> file = makeFileStore();
    bool unreachable = false;
    std::vector<std::string> calls; // "create 23", "find apple7", "advance 1 13 14"...
    int savePoints = 0;
    int finishes = 0;

    void load() override { file->load(); }

    int32_t create(int32_t firstTask) override {
        calls.push_back("create " + std::to_string(firstTask));
        return unreachable ? -1 : file->create(firstTask);
    }

    FindResult find(const std::string& text, int32_t& position) override {
        calls.push_back("find " + text);
        return unreachable ? FindResult::Unreachable : file->find(text, position);
    }

    void advance(int32_t position, int32_t shownTask, int32_t nextTask) override {
        calls.push_back("advance " + std::to_string(position) + " " + std::to_string(shownTask) +
                        " " + std::to_string(nextTask));
        file->advance(position, shownTask, nextTask);
    }

    void savePoint() override {
        ++savePoints;
        file->savePoint();
    }

    void finish() override {
        ++finishes;
        file->finish();
    }
};
