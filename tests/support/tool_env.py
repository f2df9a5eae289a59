"""The environment the command-line tests run the tools in."""

import os


def tool_environment(drop=(), **extra):
    """This process's environment without a display, without any of the
    game's own settings (TOVAQUILL_*) and without the names in `drop`, in the
    C locale, with `extra` added: a run sees only what its test gives it."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", *drop) and not k.startswith("TOVAQUILL_")}
    env["LC_ALL"] = "C"
    env.update(extra)
    return env
