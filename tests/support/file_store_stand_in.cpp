// The save file behind the store interface for the store contract suite, on
// a build that has no file store of its own yet. Weak, so the game's file
// store takes its place wherever it is linked.
#include "teams/save_file.h"
#include "teams/team_index.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <cstdio>

namespace {

struct FileStandIn final : TeamStore {
    void load() override { loadTeams(); }
    int32_t create(int32_t firstTask) override {
        Team team;
        makeFreshTeam(team);
        team.taskIndex = firstTask;
        team.reserved = 0;
        TeamList.push_back(team);
        return static_cast<int32_t>(TeamList.size()) - 1;
    }
    FindResult find(const std::string& text, int32_t& position) override {
        CodeName name;
        if (!parseCodeName(text, name))
            return FindResult::NotACode;
        syncTeamIndex();
        const int32_t found = indexedTeamWith(name);
        if (found < 0) {
            printf("ERRRRRR\n");
            fflush(stdout);
            return FindResult::NoSuchTeam;
        }
        position = found;
        return FindResult::Found;
    }
    void advance(int32_t position, int32_t shownTask, int32_t nextTask) override {
        Team& team = TeamList[static_cast<size_t>(position)];
        if (team.taskIndex != shownTask)
            return;
        team.taskIndex = nextTask;
        ++team.taskCounter;
    }
    void startChain(int32_t position, int32_t searchTask, int32_t firstTask) override {
        advance(position, searchTask, firstTask);
    }
    void savePoint() override { saveTeams(); }
    void finish() override { saveTeams(); }
};

} // namespace

__attribute__((weak)) std::unique_ptr<TeamStore> makeFileStore() {
    return std::make_unique<FileStandIn>();
}
