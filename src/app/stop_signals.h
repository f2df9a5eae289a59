// A request to stop the game from outside (SIGTERM from a service manager,
// SIGINT, SIGHUP) is taken on the main thread between frames. Allegro's own
// handler shuts the display down inside the signal handler and aborts, with a
// core dump, when the signal lands while a frame is being presented.
#pragma once

// Takes over SIGTERM, SIGINT and SIGHUP; called by start-up once Allegro has
// installed its own handlers.
void installStopSignals();

// Called between frames: after a stop request, saves the teams and ends the
// process by the signal that asked, as the default action would have.
void stopIfRequested();
