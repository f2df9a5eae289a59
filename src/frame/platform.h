// The seam between the game and the machine: the calendar clock, the held
// keys, the typed-key buffer, sleeping and showing a frame. The game calls
// only these; the real versions wrap Allegro, and the tests link stand-ins
// that they drive tick by tick.
#pragma once

#include <ctime>

struct BITMAP;

time_t platformNow();               // calendar time, whole seconds
bool platformKeyHeld(int scancode); // Allegro's key[] state
bool platformKeyWaiting();          // keypressed()
int platformReadKey();              // readkey(): character low byte, scancode next byte
void platformClearKeys();           // clear_keybuf()
void platformRest(unsigned ms);     // rest()
void platformPollMouse();
void platformPositionMouse(int x, int y);
void platformPresent(BITMAP* canvas); // the 4x stretch onto the display
