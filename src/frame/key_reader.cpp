#include "frame/key_reader.h"

#include "frame/platform.h"

#include <allegro.h>
#include <iterator>

namespace {

// The order matters: callers rely on UP before DOWN before SPACE before ENTER,
// A before Z and J before M.
const int kGameKeys[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_SPACE,
                         KEY_A,  KEY_Z,    KEY_J,    KEY_M,     KEY_ENTER};
constexpr int kKeyCount = static_cast<int>(std::size(kGameKeys));

bool latched[kKeyCount];

} // namespace

int nextKeyPress() {
    for (int i = 0; i < kKeyCount; ++i) {
        if (platformKeyHeld(kGameKeys[i])) {
            if (!latched[i]) {
                latched[i] = true;
                return kGameKeys[i];
            }
        } else {
            latched[i] = false;
        }
    }
    return -1;
}

void armKeyReader() {
    for (bool& l : latched)
        l = true;
}
