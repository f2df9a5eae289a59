// A team store that tests can cut off or keep silent: the save-file store
// underneath, every call recorded; questions answered Unreachable while
// `unreachable` is set, and not at all while `silent` is set, until
// `speak()` hands over the answer the file store gave; moves are not kept
// while `diskBehind` is set, and are lost while `diskRefuses` is.
#pragma once

#include "teams/team_store.h"

#include <memory>
#include <string>
#include <vector>

struct FakeStore final : TeamStore {
    std::unique_ptr<TeamStore> file = makeFileStore();
    bool unreachable = false;
    bool silent = false;
    std::vector<std::string> calls; // "create 23", "find apple7", "advance 1 13 14"...
    int savePoints = 0;
    int finishes = 0;
    StoreQuestion asked = 0;
    StoreAnswer held; // what a silent store will say
    bool spoken = true;
    bool diskBehind = false;  // confirmed moves not on the disk yet
    bool diskRefuses = false; // nor will they ever be

    bool start(const std::string&, const std::string&) override { return true; }

    size_t load() override { return file->load(); }

    // Keeps what the store will say; a silent store says it on speak().
    StoreQuestion hold(const StoreAnswer& answer) {
        held = answer;
        spoken = !silent;
        return ++asked;
    }

    void speak() { spoken = true; }

    StoreQuestion askCreate(int32_t firstTask) override {
        calls.push_back("create " + std::to_string(firstTask));
        if (unreachable)
            return hold(StoreAnswer{StoreOutcome::Unreachable, {}});
        return hold(file->answer(file->askCreate(firstTask)));
    }

    StoreQuestion askFind(const std::string& text) override {
        calls.push_back("find " + text);
        if (unreachable)
            return hold(StoreAnswer{StoreOutcome::Unreachable, {}});
        return hold(file->answer(file->askFind(text)));
    }

    StoreAnswer answer(StoreQuestion question) override {
        return question == asked && spoken ? held : StoreAnswer{};
    }

    void advance(Team& team, int32_t shownTask, int32_t nextTask) override {
        calls.push_back("advance " + std::to_string(team.storeKey) + " " +
                        std::to_string(shownTask) + " " + std::to_string(nextTask));
        file->advance(team, shownTask, nextTask);
    }

    bool kept() override { return !diskBehind; }

    bool moveLost() override { return diskRefuses; }

    void savePoint() override {
        ++savePoints;
        file->savePoint();
    }

    void finish() override {
        ++finishes;
        file->finish();
    }
};
