#!/usr/bin/env python3
"""The game's layers, from the bottom: frame (the platform seam and drawing),
teams (the teams and their stores), tasks (the catalogue, its file and the
screen texts), screens, and app on top, which wires them. A source may
include its own layer and the layers below it, never one above: that keeps
each layer readable, and testable, without the ones it serves.

    python3 scripts/check_layers.py        # from anywhere; exit 1 on a finding
"""

import os
import re
import sys

LAYERS = ["frame", "teams", "tasks", "screens", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"')


def findings(root):
    src = os.path.join(root, "src")
    for layer in LAYERS:
        for dirpath, _, names in os.walk(os.path.join(src, layer)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) not in LAYERS:
                            continue
                        target = match.group(1)
                        if LAYERS.index(target) > LAYERS.index(layer):
                            yield (f"{os.path.relpath(path, root)}:{number}: {layer} includes "
                                   f"{target}, a layer above it: {line.strip()}")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(findings(root))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"check_layers: {len(found)} includes point up; layers from the bottom: "
              + ", ".join(LAYERS), file=sys.stderr)
        return 1
    print("check_layers: every include points down or within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
