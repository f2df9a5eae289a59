#!/usr/bin/env python3
"""The operator's recipes in README.md, taken out of the file and run as
written, so that a recipe that stops working fails a check.

A recipe is the ```sh block right after a line

    <!-- recipe NAME [as USER] [serves] -->

`as USER` runs it as that user, in that user's home; `serves` means that its
last command runs until stopped: it runs in the background until it prints an
address, which is probed, and is then stopped.

    readme_recipes.py list
    readme_recipes.py print NAME
    readme_recipes.py run NAME [--user U] [--home DIR] [--cwd DIR] [--env K=V]...
                               [--shims DIR]... [--timeout S] [--probe PATH]
    readme_recipes.py exec [same options] -- COMMAND...
    readme_recipes.py xvfb STATE-DIR

`run` runs the block with bash -e, so the first command that fails fails the
recipe, in a login shell's environment: HOME, USER, LOGNAME, SHELL, LANG and
Debian's PATH for that user, the --shims directories first, then --env. As
root, a recipe marked `as USER` runs as that user unless --home is given
(then as this user with that HOME, as a test does that has no such user);
--user names another. `exec` runs a command in that same environment (the
checks that follow a recipe). A serving recipe prints the probed page after
its own output. `xvfb` starts a detached X server for the game that the
systemctl shim starts (scripts/recipe_shims/systemctl), records its pid in
STATE-DIR/xvfb.pid and prints its display.
"""

import argparse
import contextlib
import os
import pwd
import re
import select
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "README.md")
SHIMS = os.path.join(HERE, "recipe_shims")
MARK = re.compile(r"^<!-- recipe ([a-z0-9-]+)((?: as [a-z_][a-z0-9_-]*)?)((?: serves)?) -->$")
ADDRESS = re.compile(r"https?://[^\s/]+/?")
# /etc/profile's PATH on Debian 12: root's, everyone else's.
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
USER_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"


class RecipeError(Exception):
    pass


def recipes(readme_path=README):
    """Every recipe of the file: {name: (text, flags)}, in the file's order."""
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = {}
    for i, line in enumerate(lines):
        mark = MARK.match(line)
        if not mark:
            if line.startswith("<!-- recipe"):
                raise RecipeError(f"{readme_path}:{i + 1}: not a recipe mark: {line}")
            continue
        name = mark.group(1)
        if name in found:
            raise RecipeError(f"{readme_path}:{i + 1}: a second recipe {name}")
        if i + 1 >= len(lines) or lines[i + 1] != "```sh":
            raise RecipeError(f"{readme_path}:{i + 1}: recipe {name} is not followed by ```sh")
        try:
            end = lines.index("```", i + 2)
        except ValueError:
            raise RecipeError(f"{readme_path}:{i + 1}: recipe {name} has no closing ```") from None
        flags = {"as": mark.group(2)[4:] or None, "serves": bool(mark.group(3))}
        found[name] = ("\n".join(lines[i + 2 : end]) + "\n", flags)
    return found


def extract(readme_path, name):
    """The text of the recipe `name` and its flags: {"as": USER or None,
    "serves": bool}."""
    every = recipes(readme_path)
    if name not in every:
        raise RecipeError(f"{readme_path}: no recipe {name} (there are: {', '.join(every)})")
    return every[name]


def who(flags, user=None, home=None):
    """(passwd entry or None for this process's user, HOME) of a run."""
    if user is None and home is None and flags.get("as") and os.geteuid() == 0:
        user = flags["as"]
    if user is not None:
        try:
            entry = pwd.getpwnam(user)
        except KeyError:
            raise RecipeError(f"no user {user}") from None
        if entry.pw_uid != os.geteuid():
            if os.geteuid() != 0:
                raise RecipeError(f"only root can run as {user}")
            return entry, home or entry.pw_dir
    me = pwd.getpwuid(os.geteuid())
    return None, home or os.environ.get("HOME") or me.pw_dir


def environment(entry, home, shims=(), extra=None):
    """A login shell's environment for the user (None: this process's)."""
    account = entry or pwd.getpwuid(os.geteuid())
    base = ROOT_PATH if account.pw_uid == 0 else USER_PATH
    env = {
        "HOME": home,
        "USER": account.pw_name,
        "LOGNAME": account.pw_name,
        "SHELL": "/bin/bash",
        "LANG": "C.UTF-8",
        "TERM": "dumb",
        "PATH": ":".join([*(os.path.abspath(s) for s in shims), base]),
    }
    env.update(extra or {})
    return env


def _process_options(entry, home, cwd, shims, extra):
    options = {"env": environment(entry, home, shims, extra), "cwd": cwd or home,
               "stdin": subprocess.DEVNULL, "start_new_session": True}
    if entry is not None:
        options.update(user=entry.pw_uid, group=entry.pw_gid,
                       extra_groups=os.getgrouplist(entry.pw_name, entry.pw_gid))
    return options


def _end(proc, grace=10):
    """Ends a process started in a session of its own, with all it spawned."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def _output(argv, options, timeout):
    """(status, output) of a command, ended with everything it spawned at the
    timeout (status None then)."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode(errors="replace")
    except subprocess.TimeoutExpired:
        _end(proc)
        out, _ = proc.communicate()
        return None, out.decode(errors="replace") + f"\n(timed out after {timeout} s)\n"


def run(readme_path, name, user=None, home=None, cwd=None, shims=(), extra=None, timeout=600):
    """Runs a recipe that ends by itself: (status or None at the timeout,
    its standard output and error together)."""
    text, flags = extract(readme_path, name)
    if flags["serves"]:
        raise RecipeError(f"recipe {name} serves: use serve()")
    entry, home = who(flags, user, home)
    return _output(["bash", "-e", "-c", text], _process_options(entry, home, cwd, shims, extra),
                   timeout)


def execute(argv, user=None, home=None, cwd=None, shims=(), extra=None, timeout=600):
    """Runs a command as a recipe would run: (status or None, output)."""
    entry, home = who({}, user, home)
    return _output(argv, _process_options(entry, home, cwd, shims, extra), timeout)


@contextlib.contextmanager
def serve(readme_path, name, user=None, home=None, cwd=None, shims=(), extra=None, timeout=60):
    """Runs a serving recipe until it prints an address, yields (address,
    output so far), and stops it on leaving the block."""
    text, flags = extract(readme_path, name)
    if not flags["serves"]:
        raise RecipeError(f"recipe {name} does not serve")
    entry, home = who(flags, user, home)
    proc = subprocess.Popen(["bash", "-e", "-c", text], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT,
                            **_process_options(entry, home, cwd, shims, extra))
    try:
        out = b""
        deadline = time.monotonic() + timeout
        while not ADDRESS.search(out.decode(errors="replace")):
            left = deadline - time.monotonic()
            if left <= 0:
                raise RecipeError(f"recipe {name} printed no address in {timeout} s:\n"
                                  + out.decode(errors="replace"))
            ready, _, _ = select.select([proc.stdout], [], [], left)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    proc.wait()
                    raise RecipeError(f"recipe {name} ended with status {proc.returncode}"
                                      " before printing an address:\n"
                                      + out.decode(errors="replace"))
                out += chunk
        text_out = out.decode(errors="replace")
        yield ADDRESS.search(text_out).group(0).rstrip("/"), text_out
    finally:
        _end(proc)
        proc.stdout.close()


def fetch(address, path, timeout=20):
    """(HTTP status, body) of a GET; (None, why) when nothing answered."""
    try:
        with urllib.request.urlopen(address + path, timeout=timeout) as response:
            return response.status, response.read().decode(errors="replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(errors="replace")
    except (urllib.error.URLError, OSError) as e:
        return None, str(e)


def start_xvfb(state_dir):
    """A detached Xvfb of the game's screen size: its display, its pid in
    STATE-DIR/xvfb.pid."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 1)
        if ready:
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.endswith(b"\n"):
        _end(proc, grace=2)
        raise RecipeError("Xvfb reported no display")
    with open(os.path.join(state_dir, "xvfb.pid"), "w") as f:
        f.write(f"{proc.pid}\n")
    return proc, ":" + number.decode().strip()


def main():
    parser = argparse.ArgumentParser(description="The README's recipes, printed or run.")
    parser.add_argument("--readme", default=README)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list")
    commands.add_parser("print").add_argument("name")
    runs = []
    for command in ("run", "exec"):
        sub = commands.add_parser(command)
        runs.append(sub)
        if command == "run":
            sub.add_argument("name")
        sub.add_argument("--user")
        sub.add_argument("--home")
        sub.add_argument("--cwd")
        sub.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
        sub.add_argument("--shims", action="append", default=[], metavar="DIR")
        sub.add_argument("--timeout", type=float, default=600)
        if command == "run":
            sub.add_argument("--probe", default="/", metavar="PATH")
        else:
            sub.add_argument("argv", nargs=argparse.REMAINDER)
    commands.add_parser("xvfb").add_argument("state_dir")
    args = parser.parse_args()
    try:
        if args.command == "list":
            for name, (_, flags) in recipes(args.readme).items():
                print(name + (f" as {flags['as']}" if flags["as"] else "")
                      + (" serves" if flags["serves"] else ""))
            return 0
        if args.command == "print":
            sys.stdout.write(extract(args.readme, args.name)[0])
            return 0
        if args.command == "xvfb":
            print(start_xvfb(args.state_dir)[1])
            return 0
        extra = dict(pair.split("=", 1) for pair in args.env)
        where = dict(user=args.user, home=args.home, cwd=args.cwd, shims=args.shims, extra=extra)
        if args.command == "exec":
            argv = args.argv[1:] if args.argv[:1] == ["--"] else args.argv
            status, out = execute(argv, timeout=args.timeout, **where)
        elif extract(args.readme, args.name)[1]["serves"]:
            with serve(args.readme, args.name, timeout=args.timeout, **where) as (address, out):
                code, body = fetch(address, args.probe)
            sys.stdout.write(out)
            print(f"{address}{args.probe}: HTTP {code}")
            print(body)
            return 0 if code == 200 else 1
        else:
            status, out = run(args.readme, args.name, timeout=args.timeout, **where)
        sys.stdout.write(out)
        return 124 if status is None else status
    except RecipeError as e:
        print(f"readme_recipes: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
