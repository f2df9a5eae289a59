#include "organiser/team_counts.h"

#include "tasks/team_report.h"

TeamCounts countTeams(const TeamsView& view) {
    TeamCounts counts;
    if (view.counted) {
        for (int chain = 0; chain < kChainCount; ++chain) {
            counts.inPlay[chain] = view.inPlayCount[chain];
            counts.inPlayAll += view.inPlayCount[chain];
        }
        for (int task = 0; task < kTaskCount; ++task)
            counts.inPlayByTask[task] = view.inPlayByTask[task];
        counts.finished = view.finishedCount;
        counts.damaged = view.damagedCount;
        return counts;
    }
    for (const Team& team : view.teams) {
        const TeamStanding standing = standingOf(team);
        switch (standing.progress) {
        case TeamProgress::InProgress:
            ++counts.inPlay[standing.chain - TaskChains];
            ++counts.inPlayByTask[team.taskIndex];
            ++counts.inPlayAll;
            break;
        case TeamProgress::Finished:
            ++counts.finished;
            break;
        case TeamProgress::Damaged:
            ++counts.damaged;
            break;
        }
    }
    return counts;
}
