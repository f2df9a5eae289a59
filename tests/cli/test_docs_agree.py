#!/usr/bin/env python3
"""The manual pages, the programs' --help and README.md's reference tell the
same options, environment variables, files and exit statuses, and name no
variable the code does not read.

What a program reads is what the source files it is built from ask getenv
for; which files those are, the program's own debugging information says
(its compile units), so a file the linker leaves out counts for nothing.
Variables that only a library reads (DISPLAY, WATCHDOG_USEC, libpq's PG*)
belong in prose, not in the lists.

Every disagreement is one line; all are found before the test fails.

Usage: test_docs_agree.py SOURCE_ROOT TOVAQUILL TOVAQUILL-TEAMS [README]
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from tool_env import tool_environment  # noqa: E402

GAME = "tovaquill"
TOOL = "tovaquill-teams"
PROGRAMS = (GAME, TOOL)
# The tool's commands that are words rather than options.
COMMAND_WORDS = ("serve",)

problems = []


def disagree(line):
    problems.append(line)


# --- what the code reads ---------------------------------------------------

def built_from(binary, root):
    """The files under src/ that `binary` was compiled from, relative to root."""
    done = subprocess.run(["readelf", "--debug-dump=info", "--dwarf-depth=1", binary],
                          capture_output=True, text=True)
    units = []
    unit = None
    for line in done.stdout.splitlines():
        if "DW_TAG_compile_unit" in line:
            unit = {}
            units.append(unit)
        elif unit is not None:
            found = re.search(r"DW_AT_(name|comp_dir)\s*:\s*(?:\([^)]*\):\s*)?(\S.*)$", line)
            if found:
                unit[found.group(1)] = found.group(2).strip()
    real_root = os.path.realpath(root)
    files = set()
    for unit in units:
        if "name" not in unit:
            continue
        path = os.path.join(unit.get("comp_dir", ""), unit["name"])
        relative = os.path.relpath(os.path.realpath(path), real_root)
        if relative.startswith("src" + os.sep):
            files.add(relative)
    return files


def getenv_reads(root):
    """{file relative to root: names it passes to getenv}."""
    reads = {}
    for directory, _, names in os.walk(os.path.join(root, "src")):
        for name in names:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            with open(path, encoding="utf-8") as f:
                calls = re.findall(r"\b(?:secure_)?getenv\s*\(\s*([^)]*)\)", f.read())
            found = set()
            for argument in calls:
                literal = re.fullmatch(r'"([A-Za-z_][A-Za-z0-9_]*)"', argument.strip())
                if literal:
                    found.add(literal.group(1))
                else:
                    disagree(f"{relative}: getenv({argument}) names no variable this test "
                             "can read: name it with a string literal")
            if found:
                reads[relative] = found
    return reads


def variables_read(root, binaries):
    """{program: variables its own code reads}."""
    reads = getenv_reads(root)
    per_program = {program: set() for program in PROGRAMS}
    linked = {}
    for program in PROGRAMS:
        linked[program] = built_from(binaries[program], root)
        if not linked[program]:
            disagree(f"{program}: {binaries[program]} has no debugging information to tell "
                     "which source files it is built from (build it RelWithDebInfo or Debug)")
    for path, names in sorted(reads.items()):
        if path.endswith(".h"):
            disagree(f"{path}: reads {', '.join(sorted(names))} in a header, which no program's "
                     "compile units name: read it in a .cpp")
        for program in PROGRAMS:
            if path in linked[program]:
                per_program[program] |= names
    return per_program


# --- --help ----------------------------------------------------------------

def run_help(binary, *args):
    # No display: the game must answer --help without one.
    done = subprocess.run([binary, *args, "--help"], capture_output=True,
                          env=tool_environment(), timeout=30)
    shown = " ".join([os.path.basename(binary), *args, "--help"])
    if done.returncode != 0 or done.stderr:
        disagree(f"{shown}: exit status {done.returncode}, standard error "
                 f"{done.stderr.decode(errors='replace').strip()!r}")
    return done.stdout.decode()


def entry_tag(line):
    """An entry's name: a line's text after its two-space indent, up to the
    first run of two spaces."""
    return re.split(r"\s{2,}", line[2:].rstrip(), maxsplit=1)[0]


def parse_help(text):
    """Usage forms, {option: argument}, variables, files and statuses."""
    blocks = re.split(r"\n\s*\n", text)
    forms = []
    options = {}
    variables, files, statuses = set(), set(), set()
    for block in blocks:
        lines = block.split("\n")
        if lines[0].startswith("Usage: "):
            for line in lines:
                line = line[len("Usage: "):] if line.startswith("Usage: ") else line
                if line.strip().startswith(PROGRAMS):
                    forms.append(line.strip())
                elif forms:
                    forms[-1] += " " + line.strip()
            continue
        heading = lines[0].rstrip(":").strip().lower()
        entries = [entry_tag(line) for line in lines[1:] if re.match(r"  \S", line)]
        if heading == "environment":
            for tag in entries:
                variables |= set(re.findall(r"\b[A-Z][A-Z0-9_]{2,}\b", tag))
        elif heading == "files":
            for tag in entries:
                files |= {normal_path(part) for part in re.split(r",\s*", tag) if part}
        elif heading.startswith("exit status"):
            statuses |= {int(tag.split()[0]) for tag in entries if tag.split()[0].isdigit()}
        else:
            for line in lines:
                if re.match(r"  (--[a-z]|(%s)\b)" % "|".join(COMMAND_WORDS), line):
                    tag = entry_tag(line).split(None, 1)
                    options[tag[0]] = tag[1] if len(tag) > 1 else ""
    return {"forms": set(" ".join(form.split()) for form in forms), "options": options,
            "variables": variables, "files": files, "statuses": statuses}


# --- the manual pages ------------------------------------------------------

ESCAPES = [(r"\-", "-"), (r"\(mu", "x"), (r"\(em", "-"), (r"\e", "\\"), (r"\&", ""),
           (r"\ ", " "), (r"\%", ""), (r"\fB", ""), (r"\fI", ""), (r"\fR", ""), (r"\fP", "")]
JOINED = "\x00"  # \c: the next line goes on without a space


def unescape(text):
    text = text.replace("\\c", JOINED)
    for escape, plain in ESCAPES:
        text = text.replace(escape, plain)
    return text


def roff_line(line):
    """A source line as the text it sets, or None for a request with no text."""
    if not line.startswith("."):
        return unescape(line)
    request, _, rest = line[1:].partition(" ")
    arguments = [a if b == "" else b
                 for a, b in re.findall(r'"([^"]*)"|(\S+)', rest)]
    arguments = [unescape(a) for a in arguments]
    if request in ("B", "I", "SM"):
        return " ".join(arguments)
    if request in ("BR", "RB", "IR", "RI", "BI", "IB"):
        return "".join(arguments)
    return None


def join_text(lines):
    text = ""
    for line in lines:
        if text and not text.endswith(JOINED):
            text += " "
        text = text.replace(JOINED, "") + line
    return " ".join(text.replace(JOINED, "").split())


def man_sections(path):
    """{section: [source lines]}."""
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith(".SH "):
                current = line[4:].strip().strip('"')
                sections[current] = []
            elif current is not None:
                sections[current].append(line)
    return sections


def tagged_entries(lines):
    """The tags of a section's .TP entries, as text."""
    tags = []
    for i, line in enumerate(lines):
        if line.strip() == ".TP" and i + 1 < len(lines):
            tag_lines = []
            j = i + 1
            while j < len(lines):
                text = roff_line(lines[j])
                tag_lines.append(text or "")
                if not (text or "").endswith(JOINED):
                    break
                j += 1
            tags.append(join_text(tag_lines))
    return tags


def parse_man(path):
    sections = man_sections(path)
    for needed in ("SYNOPSIS", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS"):
        if needed not in sections:
            disagree(f"{os.path.basename(path)}: no .SH {needed} section")
    forms, current = [], []
    for line in sections.get("SYNOPSIS", []) + [".br"]:
        if line.strip() == ".br":
            if current:
                forms.append(join_text(current))
            current = []
        elif (text := roff_line(line)) is not None:
            current.append(text)
    options = {}
    for tag in tagged_entries(sections.get("OPTIONS", [])):
        words = tag.split(None, 1)
        if words and (words[0].startswith("--") or words[0] in COMMAND_WORDS):
            options[words[0]] = words[1] if len(words) > 1 else ""
        else:
            disagree(f"{os.path.basename(path)}: OPTIONS entry {tag!r} names no option")
    variables = set()
    for tag in tagged_entries(sections.get("ENVIRONMENT", [])):
        variables |= set(re.findall(r"\b[A-Z][A-Z0-9_]{2,}\b", tag))
    files = set()
    for tag in tagged_entries(sections.get("FILES", [])):
        files |= {normal_path(part) for part in re.split(r",\s*", tag) if part}
    statuses = set()
    for tag in tagged_entries(sections.get("EXIT STATUS", [])):
        if tag.isdigit():
            statuses.add(int(tag))
        else:
            disagree(f"{os.path.basename(path)}: EXIT STATUS entry {tag!r} is no number")
    return {"forms": set(forms), "options": options, "variables": variables, "files": files,
            "statuses": statuses}


def normal_path(path):
    """A file as both texts can name it: inside the data directory by its own
    name, an installed file from below the prefix, a directory without its
    slash."""
    path = path.strip()
    for prefix in ("~/.local/share/tovaquill/", "$XDG_DATA_HOME/tovaquill/", "/usr/"):
        if path.startswith(prefix):
            path = path[len(prefix):]
    return path.rstrip("/")


# --- README.md's reference -------------------------------------------------

def markdown_table(text, heading):
    """The rows (lists of cells) of the first table under `### heading` of
    `## Reference`, or None when there is none."""
    reference = re.search(r"^## Reference\s*$(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not reference:
        return None
    part = re.search(r"^### %s\s*$(.*?)(?=^#{2,3} |\Z)" % re.escape(heading),
                     reference.group(1), re.M | re.S)
    if not part:
        return None
    rows = []
    for line in part.group(1).split("\n"):
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:] if len(rows) >= 2 else None


def programs_named(cell):
    named = set(re.findall(r"tovaquill(?:-teams)?", cell))
    if "both" in cell.lower():
        named |= set(PROGRAMS)
    return named


def parse_readme(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    variables = {}
    rows = markdown_table(text, "Environment variables")
    if rows is None:
        disagree(f"{path}: no table under '## Reference' / '### Environment variables'")
    for row in rows or []:
        names = re.findall(r"`([A-Z][A-Z0-9_]*)`", row[0])
        if len(names) != 1 or len(row) < 3 or not programs_named(row[1]):
            disagree(f"{path}: environment row {'|'.join(row)!r} is not "
                     "| `NAME` | program(s) | meaning |")
            continue
        variables.setdefault(names[0], set()).update(programs_named(row[1]))
    statuses = {program: set() for program in PROGRAMS}
    rows = markdown_table(text, "Exit statuses")
    if rows is None:
        disagree(f"{path}: no table under '## Reference' / '### Exit statuses'")
    for row in rows or []:
        number = re.sub(r"[`*]", "", row[1]) if len(row) >= 3 else ""
        if not programs_named(row[0]) or not number.isdigit():
            disagree(f"{path}: exit status row {'|'.join(row)!r} is not "
                     "| program | number | meaning |")
            continue
        for program in programs_named(row[0]):
            statuses[program].add(int(number))
    return variables, statuses


# --- the comparisons -------------------------------------------------------

def compare_sets(what, program, named):
    """`named` is {place: set}; every place must hold the same."""
    every = set().union(*named.values())
    for place, items in named.items():
        for item in sorted(every - items, key=str):
            others = [p for p, i in named.items() if item in i]
            disagree(f"{program}: {what} {item!r} is in {', '.join(others)} "
                     f"but not in {place}")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    binaries = {GAME: sys.argv[2], TOOL: sys.argv[3]}
    readme = sys.argv[4] if len(sys.argv) == 5 else os.path.join(root, "README.md")

    reads = variables_read(root, binaries)
    helps = {GAME: parse_help(run_help(binaries[GAME])),
             TOOL: parse_help(run_help(binaries[TOOL]))}
    serve_help = parse_help(run_help(binaries[TOOL], "serve"))
    mans = {program: parse_man(os.path.join(root, "packaging", f"{program}.6.in"))
            for program in PROGRAMS}
    readme_variables, readme_statuses = parse_readme(readme)

    for program in PROGRAMS:
        man, hlp = mans[program], helps[program]
        page = f"{program}(6)"
        compare_sets("usage", program, {"--help's usage": hlp["forms"],
                                        f"{page} SYNOPSIS": man["forms"]})
        synopsis_options = set()
        for form in man["forms"]:
            synopsis_options |= set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", form))
            synopsis_options |= {w for w in form.split()[1:2] if w in COMMAND_WORDS}
        compare_sets("option", program, {"--help": set(hlp["options"]),
                                         f"{page} SYNOPSIS": synopsis_options,
                                         f"{page} OPTIONS": set(man["options"])})
        for option in sorted(set(hlp["options"]) & set(man["options"])):
            if hlp["options"][option] != man["options"][option]:
                disagree(f"{program}: {option} takes {hlp['options'][option] or 'nothing'!r} "
                         f"in --help but {man['options'][option] or 'nothing'!r} in "
                         f"{page} OPTIONS")
        readme_has = {name for name, by in readme_variables.items() if program in by}
        compare_sets("environment variable", program,
                     {"what the code reads": reads[program], "--help": hlp["variables"],
                      f"{page} ENVIRONMENT": man["variables"],
                      "README's environment table": readme_has})
        compare_sets("file", program, {"--help's files": hlp["files"],
                                       f"{page} FILES": man["files"]})
        compare_sets("exit status", program,
                     {"--help": hlp["statuses"], f"{page} EXIT STATUS": man["statuses"],
                      "README's exit status table": readme_statuses[program]})
    # `serve --help` must tell serve's own options, whatever else it shows.
    serve_options = set()
    for form in mans[TOOL]["forms"]:
        if form.split()[1:2] == ["serve"]:
            serve_options |= set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", form)) | {"serve"}
    for option in sorted(serve_options - set(serve_help["options"])):
        disagree(f"{TOOL} serve --help: does not explain {option}")

    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} disagreement(s) between the manual pages, --help and {readme}")
        return 1
    print("the manual pages, --help and README.md agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
