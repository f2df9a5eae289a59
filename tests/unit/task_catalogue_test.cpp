/*
 * Checks how the task table is walked, what an index outside it yields, and that useTasks changes
 * the texts taskAt returns while builtInTasks keeps its own. The tasks in play are global, so the
 * test that replaces them has to put the built-in ones back.
 */
#include "tasks/task_catalogue.h"

#include "frame/text_measure.h"

#include <gtest/gtest.h>

namespace {

TEST(TaskCatalogue, ChainsEndWhereTheyShould) {
    for (int32_t i = 0; i < kTaskCount; ++i) {
        // The chains are 0, 1 to 8, 9 to 16, 17 to 22 and 23 to 28. After task 8 comes -1, not 9,
        // which opens another chain.
        const bool last = i == 0 || i == 8 || i == 16 || i == 22 || i == 28;
        EXPECT_EQ(endsChain(i), last) << "task " << i;
        EXPECT_EQ(nextTaskIndex(i), last ? -1 : i + 1) << "task " << i;
    }
}

TEST(TaskCatalogue, RelationshipsStartTheirOwnChains) {
    // Choices do not follow table order: choice 1 starts at 17 and choice 3 at 1.
    const int32_t starts[][2] = {{0, 0}, {1, 17}, {2, 9}, {3, 1}, {4, 23}, {-1, -1}, {5, -1}};
    for (const auto& s : starts)
        EXPECT_EQ(firstTaskFor(s[0]), s[1]) << "choice " << s[0];
    EXPECT_EQ(kFindPartnerTask, 0);
}

// Damaged save files and unchecked callers must never read past the table.
TEST(TaskCatalogue, IndicesOutsideTheCatalogueReadNothing) {
    for (int32_t index : {-1, -2, kTaskCount, 1000, INT32_MAX, INT32_MIN}) {
        EXPECT_FALSE(isTaskIndex(index));
        EXPECT_FALSE(endsChain(index));
        EXPECT_EQ(nextTaskIndex(index), -1);
        EXPECT_EQ(taskAt(index).instruction, "");
        EXPECT_EQ(taskAt(index).question, "");
    }
}

// The same texts as ever, and a tasks file's texts only once put in play.
TEST(TaskCatalogue, TextsInPlayAreTheBuiltInOnesUntilReplaced) {
    EXPECT_EQ(taskAt(0).instruction, "Find somebody else to play with.");
    EXPECT_EQ(taskAt(28).question, "Did you both kiss each other on the cheek?");
    TaskSet other = builtInTasks();
    other[9].instruction = "Dance.";
    useTasks(other);
    EXPECT_EQ(taskAt(9).instruction, "Dance.");
    EXPECT_EQ(builtInTasks()[9].instruction, "High-five each other.");
    useTasks(builtInTasks());
    EXPECT_EQ(taskAt(9).instruction, "High-five each other.");
}

} // namespace
