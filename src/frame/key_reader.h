// Turns the held state of the game's ten keys into single presses: a key
// counts once when it goes down and again only after it was released.
#pragma once

// Scancode of the first newly pressed game key, or -1 when there is none.
int nextKeyPress();

// Takes every game key as already held, so that a key still down from the
// previous screen is not read as a press.
void armKeyReader();
