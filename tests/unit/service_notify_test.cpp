// The notify protocol against a real datagram socket that the test binds, as
// the service manager would: what the game sends, and when, for frames at
// chosen times.
#include "app/service_notify.h"

#include "frame/screen_loop.h"
#include "temp_dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Times in these tests are in microseconds, the unit of WATCHDOG_USEC.
constexpr uint64_t kSecond = 1000000;

// The fixture plays the service manager: it binds a socket in its own temporary directory and
// names it in the environment. The environment must be set before startServiceNotify is called.
class ServiceNotify : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        // The socket does not block, so reading an empty queue returns at once and received() can
        // end.
        sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(sock, 0) << strerror(errno);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string path = dir.path.string() + "/notify";
        // The path must be shorter than the field, so that the zeroed address keeps a terminating
        // NUL after the copy.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        memcpy(address.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << strerror(errno);
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
        // The tests may themselves run under a service manager, whose watchdog settings would
        // change the expected ping times.
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        frameLoopHooks.afterFrame = nullptr;
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        frameLoopHooks.afterFrame = nullptr;
        close(sock);
    }

    // Every datagram that has arrived, in order.
    std::vector<std::string> received() {
        std::vector<std::string> messages;
        char buffer[4096];
        for (;;) {
            // A datagram socket hands over one whole message per call, so messages sent separately
            // are not joined. An empty queue gives -1 and ends the loop.
            const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            messages.emplace_back(buffer, static_cast<size_t>(n));
        }
        return messages;
    }

    TempDir dir{"tovaquill-notify"};
    int sock = -1;
};

using Messages = std::vector<std::string>;

TEST_F(ServiceNotify, WithoutTheSocketNothingIsHookedOrSent) {
    // The socket is still bound, so anything sent to it in spite of the missing variable would
    // show up in received().
    unsetenv("NOTIFY_SOCKET");
    startServiceNotify(4);
    EXPECT_EQ(frameLoopHooks.afterFrame, nullptr);
    serviceStopping();
    EXPECT_EQ(received(), Messages{});
}

TEST_F(ServiceNotify, TheFirstFrameSaysReadyWithTheTeamCount) {
    startServiceNotify(12);
    ASSERT_NE(frameLoopHooks.afterFrame, nullptr) << "the frame loop was not hooked";
    EXPECT_EQ(received(), Messages{}) << "ready before the first frame";
    serviceFrameAt(50 * kSecond);
    EXPECT_EQ(received(), Messages{"READY=1\nSTATUS=12 teams loaded"});
    frameLoopHooks.afterFrame(); // the real clock: far from the made-up one, but no second READY
    // Depending on the real clock the second frame may ping or stay silent. The loop accepts both
    // and rejects any other message.
    for (const std::string& message : received())
        EXPECT_EQ(message, "WATCHDOG=1");
}

TEST_F(ServiceNotify, PingsComeFourTimesPerWatchdogInterval) {
    setenv("WATCHDOG_USEC", "2000000", 1);
    startServiceNotify(0);
    const uint64_t start = 7 * kSecond;
    serviceFrameAt(start);
    EXPECT_EQ(received(), Messages{"READY=1\nSTATUS=0 teams loaded"});
    struct Frame {
        uint64_t at; // after the first frame
        bool ping;
    };
    // The interval of 2000000 gives a gap of 500000. The late ping at 1200000 moves the next one
    // to 1700000: at 1600000 just 400000 have passed, so nothing is sent.
    const Frame frames[] = {
        {1, false},
        {kSecond / 2 - 1, false},
        {kSecond / 2, true},
        {kSecond / 2 + 2500, false},
        {kSecond - 1, false},
        {kSecond + 200000, true}, // a late frame: the next gap counts from it
        {kSecond + 600000, false},
        {kSecond + 700000, true},
    };
    for (const Frame& frame : frames) {
        serviceFrameAt(start + frame.at);
        EXPECT_EQ(received(), frame.ping ? Messages{"WATCHDOG=1"} : Messages{})
            << "frame " << frame.at << " us after the first";
    }
}

TEST_F(ServiceNotify, PingGaps) {
    struct Case {
        uint64_t watchdog;
        uint64_t gap;
    };
    // The gap is a quarter of the interval: 10 seconds give 2.5 seconds, and 100000 microseconds
    // give 25000. Without an interval it is one second.
    const Case cases[] = {
        {0, kSecond}, // no interval known
        {2 * kSecond, kSecond / 2},
        {10 * kSecond, 5 * kSecond / 2},
        {kSecond / 10, kSecond / 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pingGapUsec(c.watchdog), c.gap) << "watchdog " << c.watchdog;
}

TEST_F(ServiceNotify, AWatchdogMeantForAnotherProcessIsNotOurs) {
    setenv("WATCHDOG_USEC", "2000000", 1);
    // One more than our own process number is certain to differ from it, so the interval has to be
    // ignored and the gap falls back to one second.
    setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
    startServiceNotify(1);
    // Zero is a valid time for the first frame, and the pings count from it: none at half a
    // second, one at a full second. With the ignored interval the first would have come at the
    // half second.
    serviceFrameAt(0);
    EXPECT_EQ(received(), Messages{"READY=1\nSTATUS=1 team loaded"});
    serviceFrameAt(kSecond / 2);
    EXPECT_EQ(received(), Messages{}) << "pinged at the other process's pace";
    serviceFrameAt(kSecond);
    EXPECT_EQ(received(), Messages{"WATCHDOG=1"});
}

TEST_F(ServiceNotify, StoppingIsSaid) {
    // The message goes out even though startServiceNotify has not run in this test.
    serviceStopping();
    EXPECT_EQ(received(), Messages{"STOPPING=1"});
}

} // namespace
