"""The soak's figures (bench/soak.py) as text and a plot: each resource's
growth per hour by least squares over the samples after the warm-up, the
frames of each real game, the journals after each heal, the verdicts, and a
PNG of memory and frame time over the run."""

import os
import statistics

GROWTH_LIMIT = 1.0  # per cent of the starting value per hour
FRAME_LIMIT = 100.0  # ms
RESOURCES = (("rss", "memory (MiB)", 1 / 1024), ("threads", "threads", 1), ("fds", "open files", 1),
             ("cpu_rate", "CPU (s a minute)", 1), ("journal", "journal (bytes)", 1),
             ("copy", "copy (MiB)", 1 / 1048576))
# The journal and the copy are a kiosk's files; their figures are bytes.
FLAT = ("rss", "threads", "fds")  # held to GROWTH_LIMIT


def fit(points):
    """Least-squares slope of (hours, value) points, per hour."""
    if len(points) < 2:
        return 0.0
    xs, ys = zip(*points)
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    var = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else 0.0


def series(samples, label, resource):
    """(minutes, value) of one process's resource; CPU as a rate between samples."""
    if resource == "cpu_rate":
        cpu = series(samples, label, "cpu")
        # A group's time falls when a process of it ends (the server
        # restarted): that minute is left out.
        return [(b[0], (b[1] - a[1]) / (b[0] - a[0])) for a, b in zip(cpu, cpu[1:])
                if b[0] > a[0] and b[1] >= a[1]]
    return [(row["t"], row[label][resource]) for row in samples
            if resource in row.get(label, {})]


def labels_of(samples):
    seen = []
    for row in samples:
        for key in row:
            if key not in ("t", "load") and key not in seen:
                seen.append(key)
    order = lambda l: (0 if "game" in l and "Xvfb" not in l else  # noqa: E731
                       1 if l.startswith("kiosk") else 2 if l == "postgres" else 3, l)
    return sorted(seen, key=order)


def growth(samples, label, resource, warm_up):
    points = [(t, v) for t, v in series(samples, label, resource) if t >= warm_up]
    if not points:
        return None
    start, end = points[0][1], points[-1][1]
    slope = fit([(t / 60, v) for t, v in points])
    pct = slope / start * 100 if start else (0.0 if slope == 0 else float("inf"))
    return start, end, slope, pct, len(points)


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * fraction))]


def verdict(ok):
    return "met" if ok else "missed"


def report(figures, plot_path):
    samples, args = figures["samples"], figures["args"]
    warm_up = args["warm_up"]
    h = figures["header"]
    loads = [row["load"][0] for row in samples]
    lines = [f"## Soak of {args['minutes']:g} minutes, {h['date']}", "",
             f"- machine: {h['machine']}",
             f"- command: `{h['command']}`",
             f"- load average (1 min) at the start {h['load_start'][0]:.2f}, over the run"
             f" min {min(loads):.2f} / mean {statistics.fmean(loads):.2f} / max {max(loads):.2f},"
             f" at the end {figures['load_end'][0]:.2f}",
             f"- samples every {args['sample_seconds']:g} s: {len(samples)}; fits leave out"
             f" the first {warm_up:g} minutes; disruptions ended at"
             f" {figures['disruptions_ended']:.1f} min, the kiosks' last visit at"
             f" {figures['kiosks_done']:.1f} min ({figures['kiosk_visits']:,} visits each)"]
    others = sorted(figures["others"].items(), key=lambda kv: -kv[1])[:8]
    span = max(1e-9, samples[-1]["t"] - samples[0]["t"]) * 60 if samples else 1
    lines.append("- beside it, processor time of other processes (share of one core): "
                 + ", ".join(f"{cmd} {sec / span * 100:.0f} %" for cmd, sec in others))
    server = [e for e in figures["events"] if e[2].startswith("server")]
    cuts = [e for e in figures["events"] if not e[2].startswith("server")]
    lines += [f"- disruptions: {len(server)} of the server ("
              + "; ".join(f"{e[0]:.1f} min {e[2][len('server '):]}" for e in server)
              + f"), {len(cuts)} cuts of a single kiosk or game", ""]

    lines += ["### Resources per process", "",
              "Each cell: the first sample after the warm-up → the last; the least-squares"
              " growth per hour, and as a share of the first. Memory in MiB (the server's"
              " processes summed, shared memory counted in each), CPU in seconds a minute.",
              "", "| process | " + " | ".join(name for _, name, _ in RESOURCES) + " |",
              "| --- |" + " --- |" * len(RESOURCES)]
    flat_missed = []
    for label in labels_of(samples):
        cells = []
        for resource, name, scale in RESOURCES:
            g = growth(samples, label, resource, warm_up)
            if g is None:
                cells.append("")
                continue
            start, end, slope, pct, _ = g
            if resource in FLAT and pct >= GROWTH_LIMIT:
                flat_missed.append(f"{label} {name} {pct:+.2f} %/h")
            digits = 0 if scale == 1 and resource != "cpu_rate" else 1
            share = "" if pct == float("inf") else f" ({pct:+.1f} %)"
            cells.append(f"{start * scale:.{digits}f} → {end * scale:.{digits}f},"
                         f" {slope * scale:+.{digits + 1}f}/h{share}")
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    lines.append("")

    lines += ["### Frames of the real games (gaps between watchdog pings)", "",
              "| game | gaps | median ms | p99 ms | longest ms | pid kept | visits"
              " (astray) | key presses | longest frames |",
              "| --- | ---: | ---: | ---: | ---: | --- | ---: | ---: | --- |"]
    stalls = []
    for label, g in figures["games"].items():
        frames = [ms for ms, _ in g.get("frames", [])]
        kept = g.get("pid_start") is not None and g.get("pid_start") == g.get("pid_end")
        if not frames:
            stalls.append(f"{label}: no frames")
            lines.append(f"| {label} | 0 | | | | {'yes' if kept else 'NO'} | | | |")
            continue
        longest = max(frames)
        if longest >= FRAME_LIMIT:
            stalls.append(f"{label} longest frame {longest:.0f} ms")
        if not kept:
            stalls.append(f"{label}: pid {g.get('pid_start')} -> {g.get('pid_end')}"
                          f" (exit {g.get('exit')})")
        lines.append(f"| {label} | {len(frames):,} | {statistics.median(frames):.1f}"
                     f" | {percentile(frames, 0.99):.1f} | {longest:.1f}"
                     f" | {'yes' if kept else 'NO'} | {g.get('visits', 0)} ({g.get('astray', 0)})"
                     f" | {g.get('presses', 0):,} | {g.get('worst', '')} |")
        for why in g.get("errors", []) + g.get("astray_why", [])[:3]:
            lines.append(f"|  | note: {why.replace('|', '/')[:200]} | | | | | | | |")
    lines.append("")
    for label, g in figures["games"].items():
        screens = ", ".join(f"{s[3:]} {n}" for s, n in sorted(g.get("screens", {}).items()))
        lines.append(f"- {label}: screens reached: {screens}")
    lines.append("")

    heals = figures["heals"]
    slow = [(what, label) for what, took in heals for label, s in took.items() if s is None]
    waits = [s for _, took in heals for s in took.values() if s is not None]
    lines.append(f"- journals after {len(heals)} heals: {len(waits)} emptied, longest wait"
                 f" {max(waits, default=0):.1f} s"
                 + (f"; NOT within 120 s: {slow[:6]}" if slow else ""))
    lines.append(f"- visits' oracle: {verdict(figures['oracle'][0])}: {figures['oracle'][1]}")
    lines.append(f"- games' database: {verdict(figures['games_db'][0])}:"
                 f" {figures['games_db'][1]}")
    lines.append("")
    lines += ["### Verdicts", "",
              f"- memory, threads and open files grow under {GROWTH_LIMIT:g} % of the start"
              f" per hour: {verdict(not flat_missed)}"
              + (f" ({'; '.join(flat_missed)})" if flat_missed else ""),
              f"- the journal empties after each heal: {verdict(not slow and bool(heals))}",
              f"- no process restarted or stalled (longest frame under {FRAME_LIMIT:g} ms, pid"
              f" kept): {verdict(not stalls)}" + (f" ({'; '.join(stalls)})" if stalls else ""),
              f"- nothing lost, no code name twice, every confirmation once or a conflict:"
              f" {verdict(figures['oracle'][0] and figures['games_db'][0])}"]
    text = "\n".join(lines)
    print(text, flush=True)
    plot(figures, plot_path)
    print(f"plot: {plot_path}")
    return text


def plot(figures, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    samples = figures["samples"]
    fig, (mem, frames) = plt.subplots(2, 1, figsize=(11, 9), sharex=True)
    colours = plt.get_cmap("tab20").colors
    for n, label in enumerate(labels_of(samples)):
        points = series(samples, label, "rss")
        if points:
            game = "game" in label and "Xvfb" not in label
            style = "-" if game else ":" if label.startswith("Xvfb") else "--"
            mem.plot([t for t, _ in points], [v / 1024 for _, v in points], style,
                     color=colours[n % len(colours)], linewidth=2 if game else 1, label=label)
    mem.set_yscale("log")
    mem.set_ylabel("resident memory (MiB, log)")
    mem.set_title(f"Soak, {figures['header']['date']}: memory per process, sampled every"
                  f" {figures['args']['sample_seconds']:g} s")
    mem.legend(fontsize=7, ncol=4, loc="upper left")
    for n, (label, g) in enumerate(figures["games"].items()):
        if not g.get("frames"):
            continue
        by_minute = {}  # frames end on the monotonic clock, samples count from `began`
        for ms, t in g["frames"]:
            if t >= figures["began"]:
                by_minute.setdefault(int((t - figures["began"]) // 60), []).append(ms)
        minutes = sorted(by_minute)
        colour = plt.get_cmap("tab10").colors[n]
        frames.plot([m + 0.5 for m in minutes], [max(by_minute[m]) for m in minutes], "-",
                    color=colour, label=f"{label}: longest a minute")
        frames.plot([m + 0.5 for m in minutes], [percentile(by_minute[m], 0.99) for m in minutes],
                    ":", color=colour, label=f"{label}: p99 a minute")
    frames.axhline(FRAME_LIMIT, color="red", linewidth=0.8, label=f"{FRAME_LIMIT:g} ms")
    frames.set_yscale("log")
    frames.set_ylabel("frame time (ms, log)")
    frames.set_xlabel("minutes")
    for ax in (mem, frames):
        for start, end, what in figures["events"]:
            if what.startswith("server"):
                ax.axvspan(start, max(end, start + 0.1), color="orange", alpha=0.25)
            else:
                ax.axvline(start, color="grey", alpha=0.2, linewidth=0.6)
    frames.legend(fontsize=7, ncol=3, loc="upper left")
    frames.text(0.99, 0.02, "orange: server frozen, stopped or crashed; grey: one kiosk cut off",
                transform=frames.transAxes, ha="right", fontsize=7)
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)

    # The same memory as a share of each process's first sample after the
    # warm-up, on a linear scale, where a growth of a per cent shows.
    warm_up = figures["args"]["warm_up"]
    fig, ax = plt.subplots(figsize=(11, 5))
    for n, label in enumerate(labels_of(samples)):
        points = [(t, v) for t, v in series(samples, label, "rss") if t >= warm_up]
        if points and label != "postgres":
            ax.plot([t for t, _ in points], [(v / points[0][1] - 1) * 100 for _, v in points],
                    "-" if "game" in label and "Xvfb" not in label else "--",
                    color=colours[n % len(colours)], label=label)
    ax.set_ylabel("resident memory, % above the first sample after the warm-up")
    ax.set_xlabel("minutes")
    ax.set_title("Memory growth per process after the warm-up (the server's processes left"
                 " out: they restart)")
    ax.legend(fontsize=7, ncol=5, loc="upper left")
    fig.tight_layout()
    fig.savefig(path[:-len(".png")] + "-growth.png" if path.endswith(".png") else
                path + "-growth.png", dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    # The report again from a run's --json: soak_report.py FIGURES.json PLOT.png
    import json
    import sys

    with open(sys.argv[1], encoding="utf-8") as f:
        report(json.load(f), sys.argv[2])
