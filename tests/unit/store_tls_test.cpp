// A kiosk on a database it reaches over TLS and verifies: the server's
// certificate from the event's authority plays; one of another authority,
// or naming another host, refuses the kiosk at its start; one shown in the
// server's place mid-event (an impostor) hears nothing, and the kiosk plays
// on from its copy until the real server is back. The server is the test
// cluster behind a TLS-speaking gate (tests/support/tlsgate.py); the
// certificates are made here, in a temporary directory.
#include "teams/postgres_store.h"

#include "eventually.h"
#include "fake_platform.h"
#include "files.h"
#include "pg_cluster.h"
#include "store_answers.h"
#include "tasks/task_catalogue.h"
#include "teams/advance_journal.h"
#include "temp_dir.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kTasks = "00000000000000aa";

class StoreTls : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        uri = freshPgDatabase();
        ASSERT_FALSE(uri.empty()) << "no throwaway PostgreSQL cluster";
        database = sqlValue(uri, "SELECT current_database()");
        ASSERT_TRUE(makeAuthority("event") && makeAuthority("other"));
        ASSERT_TRUE(makeCertificate("server", "event", "DNS:localhost,IP:127.0.0.1"));
        ASSERT_TRUE(makeCertificate("stranger", "other", "DNS:localhost,IP:127.0.0.1"));
        ASSERT_TRUE(makeCertificate("elsewhere", "event", "DNS:elsewhere.test"));
    }
    void TearDown() override { stopGate(); }

    bool openssl(const std::string& arguments) {
        const std::string command =
            "cd '" + certs.path.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool makeAuthority(const std::string& name) {
        return openssl("req -x509 -newkey rsa:2048 -nodes -keyout " + name + "-ca.key -out " +
                       name + "-ca.crt -days 2 -subj '/CN=" + name + " test CA'");
    }
    bool makeCertificate(const std::string& name, const std::string& authority,
                         const std::string& names) {
        std::ofstream(certs.path / (name + ".ext")) << "subjectAltName=" << names << "\n";
        return openssl("req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                       ".csr -subj '/CN=" + name + "'") &&
               openssl("x509 -req -in " + name + ".csr -CA " + authority + "-ca.crt -CAkey " +
                       authority + "-ca.key -CAcreateserial -days 2 -out " + name +
                       ".crt -extfile " + name + ".ext");
    }

    // The gate, showing `shown` first and `other` after a SIGUSR1.
    bool startGate(const std::string& shown, const std::string& other) {
        const char* port = std::getenv("PGPORT");
        const std::string socket =
            pgClusterDir() + "/.s.PGSQL." + (port != nullptr && port[0] ? port : "5432");
        const std::string script = std::string(TOVAQUILL_DATA_DIR) + "/../tests/support/tlsgate.py";
        const auto file = [&](const std::string& name) { return (certs.path / name).string(); };
        int out[2];
        if (pipe(out) != 0)
            return false;
        gate = fork();
        if (gate == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", script.c_str(), socket.c_str(),
                   file(shown + ".crt").c_str(), file(shown + ".key").c_str(),
                   file(other + ".crt").c_str(), file(other + ".key").c_str(),
                   file("handshakes").c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        // Its port, the whole line, before the pipe goes.
        std::string line;
        char c = 0;
        while (line.size() < 16 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        gatePort = c == '\n' ? std::atoi(line.c_str()) : 0;
        return gatePort > 0;
    }
    void stopGate() {
        if (gate <= 0)
            return;
        kill(gate, SIGKILL);
        waitpid(gate, nullptr, 0);
        gate = -1;
    }
    std::string verifying() const {
        return "postgresql://postgres@localhost:" + std::to_string(gatePort) + "/" + database +
               "?sslmode=verify-full&sslrootcert=" + (certs.path / "event-ca.crt").string();
    }
    // A kiosk in its own directory; false when it refused to start, with
    // what it said in `said`.
    bool startKiosk(std::string& said) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        store = makePostgresStore(verifying().c_str(), kiosk.path.string());
        const bool started = store->start(kTasks, "");
        testing::internal::GetCapturedStdout();
        said = testing::internal::GetCapturedStderr();
        return started;
    }

    TempDir certs;
    TempDir kiosk;
    std::string uri, database;
    pid_t gate = -1;
    int gatePort = 0;
    std::unique_ptr<TeamStore> store;
};

TEST_F(StoreTls, ACertificateThatCannotBeVerifiedRefusesTheKioskAtItsStart) {
    struct Case {
        const char* what;
        const char* shown;
        bool starts;
    } const cases[] = {
        {"the event's authority, the server's name", "server", true},
        {"another authority", "stranger", false},
        {"the event's authority, another host's name", "elsewhere", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startGate(c.shown, "server"));
        std::string said;
        EXPECT_EQ(startKiosk(said), c.starts) << said;
        if (c.starts) {
            EXPECT_EQ(said, "") << "no warning for a verified server";
            EXPECT_EQ(created(*store, firstTaskFor(1)).outcome, StoreOutcome::Made);
        } else {
            EXPECT_EQ(said.rfind("tovaquill: TOVAQUILL_TEAMS: the teams database's certificate "
                                 "could not be verified",
                                 0),
                      0u)
                << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        store.reset();
        stopGate();
    }
    EXPECT_EQ(sqlValue(uri, "SELECT count(*) FROM teams"), "1");
}

// The server's place taken by another certificate mid-event: nothing is
// written through it, the kiosk answers from its copy and keeps its
// players' moves, says why, and writes them once the real server is back.
TEST_F(StoreTls, AnImpostorMidEventHearsNothingAndTheKioskPlaysOn) {
    ASSERT_TRUE(startGate("server", "stranger"));
    std::string said;
    ASSERT_TRUE(startKiosk(said)) << said;
    const StoreAnswer made = created(*store, firstTaskFor(2));
    ASSERT_EQ(made.outcome, StoreOutcome::Made);
    const std::string name = formatCodeName(made.team.codeName);

    kill(gate, SIGUSR1); // another certificate from now on; every connection dropped
    testing::internal::CaptureStderr();
    const StoreAnswer found = lookedUp(*store, name);
    ASSERT_EQ(found.outcome, StoreOutcome::Found) << "answered from the copy";
    Team team = found.team;
    store->advance(team, team.taskIndex, nextTaskIndex(team.taskIndex));
    ASSERT_TRUE(eventually([&] { return store->kept(); }));
    EXPECT_FALSE(store->moveLost());
    EXPECT_TRUE(eventually([&] {
        return readFile(certs.path / "handshakes").find("1\n") != std::string::npos;
    })) << "the kiosk never met the impostor";
    EXPECT_TRUE(eventually([&] {
        const std::string shown = readFile(certs.path / "handshakes");
        return std::count(shown.begin(), shown.end(), '1') >= 2;
    })) << "the kiosk gave up trying";
    EXPECT_TRUE(store->usable()) << "an impostor is no setting to give up on";
    EXPECT_EQ(sqlValue(uri, "SELECT task_index FROM teams"), std::to_string(firstTaskFor(2)))
        << "nothing written through the impostor";

    kill(gate, SIGUSR2); // the real server back
    EXPECT_TRUE(eventually([&] { return readFile(kiosk.path / journalPath).empty(); }));
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("tovaquill: the teams database's certificate could not be verified ("),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("nothing was sent to it"), std::string::npos) << said;
    EXPECT_NE(said.find("tovaquill: the teams database can be used again"), std::string::npos)
        << said;
    EXPECT_EQ(sqlValue(uri, "SELECT task_index FROM teams"),
              std::to_string(nextTaskIndex(firstTaskFor(2))));
}

} // namespace
