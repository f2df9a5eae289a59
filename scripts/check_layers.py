#!/usr/bin/env python3
"""The game's layers, from the bottom: frame (the platform seam and drawing),
teams (the teams and their stores), tasks (the catalogue, its file and the
screen texts), screens, and app on top, which wires them into the kiosk's
program. Beside screens and app, on top of tasks, stands organiser: the
organiser's program, tovaquill-teams (its report, transfers and page), which
never needs a screen. A source may include its own layer and the layers it
stands on, never one above or beside it: that keeps each layer readable, and
testable, without the ones it serves, and keeps the two programs apart.

    python3 scripts/check_layers.py        # from anywhere; exit 1 on a finding
"""

import os
import re
import sys

# Each layer and the layers it may include besides itself.
MAY_INCLUDE = {
    "frame": [],
    "teams": ["frame"],
    "tasks": ["frame", "teams"],
    "screens": ["frame", "teams", "tasks"],
    "app": ["frame", "teams", "tasks", "screens"],
    "organiser": ["frame", "teams", "tasks"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"')


def findings(root):
    src = os.path.join(root, "src")
    for layer, below in MAY_INCLUDE.items():
        for dirpath, _, names in os.walk(os.path.join(src, layer)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) not in MAY_INCLUDE:
                            continue
                        target = match.group(1)
                        if target != layer and target not in below:
                            yield (f"{os.path.relpath(path, root)}:{number}: {layer} includes "
                                   f"{target}, a layer it does not stand on: {line.strip()}")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(findings(root))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"check_layers: {len(found)} includes point up or aside; each layer may include "
              + "; ".join(f"{layer}: {', '.join(below) or 'none'}"
                          for layer, below in MAY_INCLUDE.items()), file=sys.stderr)
        return 1
    print("check_layers: every include points down or within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
