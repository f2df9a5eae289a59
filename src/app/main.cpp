// TOVAQUILL GAME: start up, then run the screens until the operator word.
#include "app/command_line.h"
#include "app/data_dir.h"
#include "app/main_loop.h"
#include "app/startup.h"

#include <allegro.h>

int main(int argc, char** argv) {
    if (const int status = gameCommandLine(argc, argv); status >= 0)
        return status;
    if (!openStore() || !enterDataDir() || !startGame())
        return 1;
    return mainLoop();
}
END_OF_MAIN()
