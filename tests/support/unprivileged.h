// Root ignores file permissions, so tests of what an ordinary player's game
// meets run their part in a child that gives root's rights up.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

constexpr uid_t kNobody = 65534; // user and group id

// Runs `body` in a child, as nobody when this is root, and returns the
// child's exit status: 0 when the body held, 1 when it did not, 3 when the
// child could not become nobody, -1 when it did not exit. Its standard error
// goes to `errors`, its standard output nowhere.
inline int runUnprivileged(const std::function<bool()>& body, std::string& errors) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(3);
        const bool ok = body();
        fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    errors.clear();
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        errors.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
