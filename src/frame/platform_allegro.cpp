/*
 * Passes each call of the platform seam on to one Allegro or C library function, adding only the
 * conversion to bool and the canvas and display sizes.
 */
#include "frame/platform.h"

#include "frame/canvas.h"

#include <allegro.h>

time_t platformNow() {
    return time(nullptr);
}
bool platformKeyHeld(int scancode) {
    return key[scancode] != 0;
}
bool platformKeyWaiting() {
    return keypressed() != 0;
}
int platformReadKey() {
    return readkey();
}
void platformClearKeys() {
    clear_keybuf();
}
void platformRest(unsigned ms) {
    rest(ms);
}
void platformPollMouse() {
    poll_mouse();
}
void platformPositionMouse(int x, int y) {
    position_mouse(x, y);
}

void platformPresent(BITMAP* canvas) {
    // From 160x120 to 640x480, a whole factor of 4, so all canvas pixels come out the same size.
    stretch_blit(canvas, screen, 0, 0, kCanvasW, kCanvasH, 0, 0, kScreenW, kScreenH);
}
