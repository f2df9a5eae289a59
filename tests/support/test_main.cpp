#define ALLEGRO_NO_MAGIC_MAIN // gtest owns main()
// Unit tests run without a display: Allegro's "none" system still gives
// memory bitmaps, makecol and the built-in font, which is all the canvas needs.
#include "frame/canvas.h"
#include "frame/palette.h"
#include "screens/menus.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        fprintf(stderr, "unit tests: Allegro could not start: %s\n", allegro_error);
        return 1;
    }
    set_color_depth(32);
    if (!createCanvas()) {
        fprintf(stderr, "unit tests: could not create the canvas\n");
        return 1;
    }
    makePalette();
    buildMenus(); // as start-up does; the menus never change afterwards
    return RUN_ALL_TESTS();
}
