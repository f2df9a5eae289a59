// The tests' stand-in for the machine: a calendar clock they set, keys they
// hold, a typed-key buffer they fill, and a frame hook that runs whenever the
// screen loop sleeps, where a test advances time and feeds ticks.
#pragma once

#include <allegro.h>
#include <ctime>
#include <deque>
#include <functional>

struct FakePlatform {
    time_t now = 1000000;
    bool held[KEY_MAX] = {};
    std::deque<int> typed; // readkey() values: character | scancode << 8
    int presents = 0;
    int rests = 0;
    int clears = 0; // clear_keybuf() calls
    int mouseX = -1, mouseY = -1;
    // Runs at every rest(); by default one timer tick arrives per frame.
    std::function<void()> onFrame;
};

extern FakePlatform fake;

// Fresh stand-in, fresh GameSession, empty allTeams, the save-file store,
// released key latches, cleared canvas. Every test that touches process-wide
// state starts here.
void resetWorld();

// Queues a typed character the way readkey() reports it.
void typeKey(int character, int scancode);
