// The key press reader turns held keys into single presses.
#include "fake_platform.h"
#include "frame/key_reader.h"
#include "screen_test.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Reads until -1, the answer for no press left, so the result holds the presses waiting now, in
// the order the reader gives them.
std::vector<int> drain() {
    std::vector<int> keys;
    for (int k = nextKeyPress(); k != -1; k = nextKeyPress())
        keys.push_back(k);
    return keys;
}

class KeyReader : public testing::Test {
  protected:
    void SetUp() override { resetWorld(); }
};

TEST_F(KeyReader, NothingHeldGivesNoPress) {
    EXPECT_EQ(nextKeyPress(), -1);
}

TEST_F(KeyReader, AHeldKeyCountsOnceUntilReleased) {
    hold(KEY_UP);
    EXPECT_EQ(nextKeyPress(), KEY_UP);
    // Up stays held through all fifty reads, so a reader that repeated held keys would show here.
    for (int read = 0; read < 50; ++read)
        EXPECT_EQ(nextKeyPress(), -1);
    release(KEY_UP);
    EXPECT_EQ(nextKeyPress(), -1);
    hold(KEY_UP);
    EXPECT_EQ(nextKeyPress(), KEY_UP);
}

TEST_F(KeyReader, OneDrainReportsEveryNewKeyInTheFixedOrder) {
    // The keys go down in the exact reverse of the expected order, so a reader reporting them in
    // the order pressed would not pass.
    for (int k :
         {KEY_ENTER, KEY_M, KEY_J, KEY_Z, KEY_A, KEY_SPACE, KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP})
        hold(k);
    EXPECT_EQ(drain(), (std::vector<int>{KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_SPACE, KEY_A,
                                         KEY_Z, KEY_J, KEY_M, KEY_ENTER}));
    EXPECT_EQ(drain(), std::vector<int>{});
}

TEST_F(KeyReader, AKeyAlreadyTakenDoesNotHideTheKeysAfterIt) {
    hold(KEY_UP);
    EXPECT_EQ(drain(), std::vector<int>{KEY_UP});
    // Up is still held and comes before J in the fixed order, so the reader has to pass over it to
    // reach J.
    hold(KEY_J);
    EXPECT_EQ(drain(), std::vector<int>{KEY_J});
}

TEST_F(KeyReader, ArmingIgnoresAKeyHeldSinceBefore) {
    hold(KEY_SPACE);
    armKeyReader();
    EXPECT_EQ(drain(), std::vector<int>{});
    release(KEY_SPACE);
    // This read lets the reader see Space up; the next hold then counts as a new press.
    EXPECT_EQ(drain(), std::vector<int>{});
    hold(KEY_SPACE);
    EXPECT_EQ(drain(), std::vector<int>{KEY_SPACE});
}

// The first read after arming takes whatever is down as already held, so Enter is swallowed
// although it went down after the arming. The next test reads once before pressing, and its keys
// count.
TEST_F(KeyReader, AfterArmingAKeyDownBeforeTheNextReadGivesNoPress) {
    armKeyReader();
    hold(KEY_ENTER);
    EXPECT_EQ(drain(), std::vector<int>{});
}

TEST_F(KeyReader, AfterArmingAKeyThatWasUpCountsNormally) {
    armKeyReader();
    EXPECT_EQ(drain(), std::vector<int>{});
    hold(KEY_A);
    hold(KEY_M);
    EXPECT_EQ(drain(), (std::vector<int>{KEY_A, KEY_M}));
}

TEST_F(KeyReader, APressAndReleaseBetweenReadsIsNotSeen) {
    EXPECT_EQ(nextKeyPress(), -1);
    hold(KEY_A);
    release(KEY_A);
    EXPECT_EQ(nextKeyPress(), -1);
}

class KeyReaderOtherKeys : public testing::TestWithParam<int> {
  protected:
    void SetUp() override { resetWorld(); }
};

TEST_P(KeyReaderOtherKeys, AreNeverReported) {
    hold(GetParam());
    EXPECT_EQ(drain(), std::vector<int>{});
    release(GetParam());
    hold(GetParam());
    EXPECT_EQ(drain(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyReaderOtherKeys,
                         testing::Values(KEY_ESC, KEY_B, KEY_K, KEY_N, KEY_0, KEY_9, KEY_BACKSPACE,
                                         KEY_DEL, KEY_LSHIFT, KEY_ENTER_PAD, KEY_TAB));

} // namespace
