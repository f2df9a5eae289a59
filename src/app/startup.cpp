#include "app/startup.h"

#include "app/audio_bank.h"
#include "app/database_note.h"
#include "app/main_loop.h"
#include "app/service_notify.h"
#include "app/stop_signals.h"
#include "app/tasks_cli.h"
#include "frame/canvas.h"
#include "frame/palette.h"
#include "frame/screen_loop.h"
#include "screens/code_entry.h"
#include "screens/menus.h"
#include "tasks/task_catalogue.h"
#include "tasks/tasks_file.h"
#include "tasks/team_report.h"
#include "teams/kiosk_identity.h"
#include "teams/place_names.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Owns the store; teamStore is a bare pointer to the same object, so it is valid only as long as
// this holds it.
std::unique_ptr<TeamStore> openedStore;

// For steps that involve Allegro: allegro_error is an empty string when the library gave no
// reason, and then the fallback text is printed.
void fail(const char* what) {
    fprintf(stderr, "tovaquill: %s: %s\n", what,
            allegro_error[0] ? allegro_error : "no reason given (is there a display?)");
}

} // namespace

bool openStore() {
    teamPlaceName = teamPlaceText; // the operator reads places as the organiser's page names them
    openedStore = openTeamStore(getenv("TOVAQUILL_TEAMS"));
    teamStore = openedStore.get();
    return teamStore != nullptr;
}

bool openDisplay(SetGfxMode setMode, bool preferWindow) {
    const int first = preferWindow ? GFX_AUTODETECT_WINDOWED : GFX_AUTODETECT_FULLSCREEN;
    const int second = preferWindow ? GFX_AUTODETECT_FULLSCREEN : GFX_AUTODETECT_WINDOWED;
    // The second mode is tried only if the first call returns something other than 0, so a mode
    // that was set is not replaced.
    return setMode(first, kScreenW, kScreenH, 0, 0) == 0 ||
           setMode(second, kScreenW, kScreenH, 0, 0) == 0;
}

bool windowRequested() {
    const char* value = getenv("TOVAQUILL_WINDOW");
    // Only the exact value "1" counts; "yes" or "01" leaves the full screen first.
    return value && strcmp(value, "1") == 0;
}

bool startGame() {
    if (!lockGameDirectory())
        return false;
    prepareEntryText();
    loadOperatorWord();

    // The organiser's tasks, refused before any display is touched.
    if (!loadGameTasks())
        return false;
    // The file whole, in the form the tools read back, built-in parts included.
    const TasksFile tasks = tasksFileInPlay();
    if (!teamStore->start(tasksFingerprint(tasks), formatTasksFile(tasks)))
        return false;
    noteTeamsDatabase(getenv("TOVAQUILL_TEAMS"));

    // Without a display allegro_init fails, and every Allegro call after it
    // would crash: stop here.
    if (allegro_init() != 0) {
        fail("cannot start Allegro");
        return false;
    }
    startSoundAndAudioBank();
    buildMenus();
    set_color_depth(32);
    if (install_keyboard() != 0) {
        fail("cannot use the keyboard");
        return false;
    }
    install_mouse(); // never read, so the game carries on without one
    if (install_timer() != 0) {
        fail("cannot start the timer");
        return false;
    }
    if (install_int_ex(timerTick, BPS_TO_TIMER(45)) != 0) {
        fail("cannot start the 45 Hz timer");
        return false;
    }
    if (!openDisplay(set_gfx_mode, windowRequested())) {
        fail("cannot set a 640x480 graphics mode, full screen or windowed");
        return false;
    }
    makePalette();
    if (!createCanvas()) {
        fail("cannot create the 160x120 canvas");
        return false;
    }
    const size_t loaded = teamStore->load();
    installStopSignals();
    installFrameLoopHooks();
    startServiceNotify(loaded);
    return true;
}
