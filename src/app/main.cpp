// TOVAQUILL GAME: start up, then run the screens for ever.
#include "app/data_dir.h"
#include "app/main_loop.h"
#include "app/startup.h"

#include <allegro.h>

int main() {
    if (!openStore() || !enterDataDir() || !startGame())
        return 1;
    mainLoop();
}
END_OF_MAIN()
