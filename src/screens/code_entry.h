// The code-word entry screen: a small line editor over the typed-key buffer,
// the look-up of the typed code name, and the operator word that ends the
// program.
#pragma once

#include "frame/clock.h"
#include "teams/code_words.h"
#include "teams/operator_word.h"

#include <string>

// Typing and Backspace work at the end of the line only; there is no cursor
// to move.
extern std::string entryText;    // lower-case letters and digits, at most 17
extern std::string entryDisplay; // entryText and the "_" cursor mark
extern WaitClock entryClock;     // from the screen's start or the last key typed

static_assert(kCodeWordMaxLength + kCodeNumberDigits <= kEntryMaxLength,
              "a code name must fit the prompt");

// Empties the entry text and reserves its room; once at start-up.
void prepareEntryText();

// Drains the key buffer into entryText; true once Enter submits a non-empty
// line.
bool editEntryText();
