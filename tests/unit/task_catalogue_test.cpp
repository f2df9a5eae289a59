#include "tasks/task_catalogue.h"

#include "frame/canvas.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(TaskCatalogue, ChainsEndWhereTheyShould) {
    for (int32_t i = 0; i < kTaskCount; ++i) {
        const bool last = i == 0 || i == 8 || i == 16 || i == 22 || i == 28;
        EXPECT_EQ(taskAt(i).endsChain, last) << "task " << i;
        EXPECT_EQ(nextTaskIndex(i), last ? -1 : i + 1) << "task " << i;
    }
}

TEST(TaskCatalogue, RelationshipsStartTheirOwnChains) {
    const int32_t starts[][2] = {{0, 0}, {1, 17}, {2, 9}, {3, 1}, {4, 23}, {-1, -1}, {5, -1}};
    for (const auto& s : starts)
        EXPECT_EQ(firstTaskFor(s[0]), s[1]) << "choice " << s[0];
}

// Damaged save files and unchecked callers must never read past the table.
TEST(TaskCatalogue, IndicesOutsideTheCatalogueReadNothing) {
    for (int32_t index : {-1, -2, kTaskCount, 1000, INT32_MAX, INT32_MIN}) {
        EXPECT_FALSE(isTaskIndex(index));
        EXPECT_EQ(nextTaskIndex(index), -1);
        EXPECT_STREQ(taskAt(index).instruction, "");
        EXPECT_STREQ(taskAt(index).question, "");
    }
}

// Every text must fit the description and confirmation screens.
TEST(TaskCatalogue, TextsFitTheScreen) {
    for (int32_t i = 0; i < kTaskCount; ++i) {
        for (const char* text : {taskAt(i).instruction, taskAt(i).question}) {
            SCOPED_TRACE(text);
            EXPECT_GT(strlen(text), 0u);
            EXPECT_LE(strlen(text), 77u);
            for (const char* c = text; *c; ++c)
                EXPECT_TRUE(*c >= ' ' && *c <= '~') << "task " << i << " is not plain ASCII";
            EXPECT_LE(wordWrap(text, 10, 50, 18, 0), 5); // in any colour
        }
    }
}

} // namespace
