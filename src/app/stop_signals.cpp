/*
 * Splits a stop into a handler that only records the signal's number and stopIfRequested, which
 * later does the work a signal handler must not do.
 */
#include "app/stop_signals.h"

#include "app/service_notify.h"
#include "teams/team_store.h"

#include <allegro.h>
#include <csignal>
#include <unistd.h>

namespace {

// 0 means no request; a later signal overwrites an earlier one that has not been acted on.
volatile sig_atomic_t stopSignal = 0;

void requestStop(int signal) {
    stopSignal = signal;
}

} // namespace

void installStopSignals() {
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void stopIfRequested() {
    const int signal = stopSignal;
    if (signal == 0)
        return;
    serviceStopping();
    teamStore->finish(); // a team welcomed on this screen is not saved until it ends
    allegro_exit();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The default action is put back so that raise ends the process instead of calling requestStop
    // again. Should raise return, the exit status still tells the signal: 143 for SIGTERM, which
    // is 15.
    sigaction(signal, &action, nullptr);
    raise(signal);
    _exit(128 + signal);
}
