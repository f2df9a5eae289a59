// The yardstick for the game's idle cost: Allegro brought up the way the game
// brings it up, and the game's frame loop with nothing in it but one text
// per tick. No sound, no game logic, no scattered pixels, no saves. Prints
// "reference_loop ready" once its display is open, then runs until it is
// killed or Escape is held.
#include <allegro.h>
#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> pendingTicks{0};

void tick() {
    pendingTicks.fetch_add(1);
}

} // namespace

int main() {
    if (allegro_init() != 0) {
        fprintf(stderr, "reference_loop: cannot start Allegro\n");
        return 1;
    }
    set_color_depth(32);
    if (install_keyboard() != 0 || install_timer() != 0 ||
        install_int_ex(tick, BPS_TO_TIMER(45)) != 0) {
        fprintf(stderr, "reference_loop: %s\n", allegro_error);
        return 1;
    }
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, 640, 480, 0, 0) != 0 &&
        set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
        fprintf(stderr, "reference_loop: %s\n", allegro_error);
        return 1;
    }
    BITMAP* canvas = create_bitmap(160, 120);
    if (canvas == nullptr) {
        fprintf(stderr, "reference_loop: cannot create the canvas\n");
        return 1;
    }
    printf("reference_loop ready\n");
    fflush(stdout);
    const int black = makecol(0, 0, 0);
    const int grey = makecol(100, 100, 100);
    for (;;) {
        while (pendingTicks.load() > 0) {
            if (key[KEY_ESC])
                return 0;
            pendingTicks.fetch_sub(1);
            clear_to_color(canvas, black);
            textout_centre_ex(canvas, font, "press space to play", 80, 95, grey, -1);
        }
        rest(2);
        stretch_blit(canvas, screen, 0, 0, 160, 120, 0, 0, 640, 480);
    }
}
END_OF_MAIN()
