// The store of a single kiosk: the TeamList itself, kept in the save file in
// the working directory and written at every save point.
#include "teams/code_words.h"
#include "teams/save_file.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

namespace {

struct FileStore final : TeamStore {
    void load() override {
        loadTeams();
        keepFileAsFound();
    }

    // The file is always at hand: creation never fails.
    int32_t create(int32_t firstTask) override { return createTeam(firstTask); }

    FindResult find(const std::string& text, int32_t& position) override {
        return findTeamByCodeName(text, position);
    }

    // Saved at once, not at the screen's end: a crash on the next screen must
    // not undo a confirmation.
    void advance(int32_t position, int32_t shownTask, int32_t nextTask) override {
        Team& team = TeamList[static_cast<size_t>(position)];
        if (team.taskIndex != shownTask)
            return;
        team.taskIndex = nextTask;
        team.taskCounter += 1;
        saveTeams();
    }

    void savePoint() override { saveTeams(); }

    void finish() override { saveTeams(); }
};

} // namespace

std::unique_ptr<TeamStore> makeFileStore() {
    return std::make_unique<FileStore>();
}
