// The store of a single kiosk: allTeams itself, kept in the save file in
// the working directory and written at every save point. Every question is
// answered at once.
#include "teams/code_words.h"
#include "teams/save_file.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

namespace {

struct FileStore final : TeamStore {
    StoreQuestion asked = 0;
    StoreAnswer latest;

    bool start(const std::string&, const std::string&) override {
        return true;
    } // one kiosk agrees with itself

    size_t load() override {
        loadTeams();
        keepFileAsFound();
        return allTeams.size();
    }

    StoreQuestion answered(StoreOutcome outcome, int32_t position) {
        latest = StoreAnswer{outcome, {}};
        if (position >= 0) {
            latest.team = allTeams[static_cast<size_t>(position)];
            latest.team.storeKey = position;
        }
        return ++asked;
    }

    // The file is always at hand: creation never fails.
    StoreQuestion askCreate(int32_t firstTask) override {
        return answered(StoreOutcome::Made, createTeam(firstTask));
    }

    StoreQuestion askFind(const std::string& text) override {
        int32_t position = -1;
        switch (findTeamByCodeName(text, position)) {
        case FindResult::Found:
            return answered(allTeams[static_cast<size_t>(position)].taskIndex == -1
                                ? StoreOutcome::Finished
                                : StoreOutcome::Found,
                            position);
        case FindResult::NotACode:
            return answered(StoreOutcome::NotACode, -1);
        case FindResult::NoSuchTeam:
            break;
        }
        return answered(StoreOutcome::NoSuchTeam, -1);
    }

    StoreAnswer answer(StoreQuestion question) override {
        return question == asked ? latest : StoreAnswer{};
    }

    // Saved at once, not at the screen's end: a crash on the next screen must
    // not undo a confirmation.
    void advance(Team& copy, int32_t shownTask, int32_t nextTask) override {
        if (copy.storeKey < 0 || static_cast<size_t>(copy.storeKey) >= allTeams.size())
            return;
        Team& team = allTeams[static_cast<size_t>(copy.storeKey)];
        if (team.taskIndex == shownTask) {
            team.taskIndex = nextTask;
            team.taskCounter += 1;
            saveTeams();
        }
        const int64_t key = copy.storeKey;
        copy = team;
        copy.storeKey = key;
    }

    void savePoint() override { saveTeams(); }

    void finish() override { saveTeams(); }
};

} // namespace

std::unique_ptr<TeamStore> makeFileStore() {
    return std::make_unique<FileStore>();
}
