#!/usr/bin/env python3
"""Turns the raw results of bench/run.sh into the table of figures, references, ratios and
targets. run.sh calls it; it reads WORK/machine.json and WORK/round-*/."""

import argparse
import glob
import json
import os
import re
import statistics
import sys

LARGEST = "15,123,122 B"


def load_json(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return json.loads(text) if text else None
    except (OSError, ValueError):
        return None


def hyperfine_medians(path):
    """Median wall time in ms of each command of one hyperfine export, keyed by command."""
    data = load_json(path)
    if not data:
        return {}
    return {r["command"]: r["median"] * 1000.0 for r in data["results"]}


def by_program(medians, needle):
    for command, ms in medians.items():
        if re.search(needle, command):
            return ms
    return None


QUARTILE_LABELS = {"window-drop": "quiet clipboard", "window-drop-md5": "X11 with the MD5 on the clipboard",
                   "window-drop-md5-sway": "Wayland with the MD5 on the clipboard"}


class Row:
    """One line of the table: a figure, its reference, and (maybe) a target on the ratio."""

    def __init__(self, key, title, unit, limit=None, limit_text="", absolute=False):
        self.key = key
        self.title = title
        self.unit = unit
        self.limit = limit  # the ratio must be at most this (strictly below when absolute)
        self.limit_text = limit_text
        self.absolute = absolute  # the figure itself is judged against the limit
        self.figures = []
        self.references = []
        self.reference_name = ""
        self.skipped = None
        self.caveat = ""  # said after "not met" when the reference shows the cause lies elsewhere

    def add(self, figure, reference):
        if figure is None or reference is None:
            return
        self.figures.append(figure)
        self.references.append(reference)

    def ratios(self):
        return [f / r for f, r in zip(self.figures, self.references) if r > 0]

    def status(self):
        if self.limit is None:
            return ""
        if not self.figures:
            return "skipped"
        if self.absolute:
            if statistics.median(self.figures) < self.limit:
                return "met"
            return "not met" + self.caveat
        return "met" if statistics.median(self.ratios()) <= self.limit else "not met"


def spread(values, fmt):
    if len(values) < 2:
        return ""
    return f" ({fmt.format(min(values))}–{fmt.format(max(values))})"


def cells(row):
    fmt = "{:.0f}" if row.unit == "KiB" else "{:.2f}"
    if not row.figures:
        return [row.title, row.skipped or "skipped", "", "", row.limit_text, row.status()]
    figure = f"{fmt.format(statistics.median(row.figures))} {row.unit}{spread(row.figures, fmt)}"
    if row.absolute:
        reference = row.reference_name
        ratio = ""
    else:
        reference = (f"{row.reference_name} {fmt.format(statistics.median(row.references))} {row.unit}"
                     f"{spread(row.references, fmt)}")
        ratios = row.ratios()
        ratio = f"{statistics.median(ratios):.2f}{spread(ratios, '{:.2f}')}"
    return [row.title, figure, reference, ratio, row.limit_text, row.status()]


def collect(work, window_built):
    rounds = sorted(glob.glob(os.path.join(work, "round-*")))
    rows = {}

    def row(key, *args, **kwargs):
        rows[key] = Row(key, *args, **kwargs)
        return rows[key]

    # The in-window drops are measured against the three passes made side by side, as the
    # program makes them, timed between the drops of the same run.
    window_drop = row("window-drop", f"one drop, all fourteen steps in the window, {LARGEST}, in process",
                      "ms", 1.05, "≤ 1.05 × floor")
    window_drop.reference_name = "side-by-side floor"
    md5_drop = row("window-drop-md5",
                   "the same drop, X11 session (Xvfb), clipboard holding the file's MD5 (another X client hands it over)",
                   "ms", 1.08, "≤ 1.08 × floor")
    md5_drop.reference_name = "side-by-side floor"
    md5_drop_sway = row("window-drop-md5-sway",
                        "the same drop, Wayland session (sway, data-control), clipboard holding the file's MD5 (an X client of Xwayland)",
                        "ms", 1.08, "≤ 1.08 × floor")
    md5_drop_sway.reference_name = "side-by-side floor"
    window_drop_sequential = row("window-drop-sequential",
                                 "the first drop against the sequential floor, max(longest pass, sum / 2), same runs",
                                 "ms")
    window_drop_sequential.reference_name = "sequential floor"
    clipboard_drop = row("clipboard-drop", "one drop, 1 MiB, X11 session, clipboard owner that never answers",
                         "ms", 1100.0, "< 1100 ms", absolute=True)
    clipboard_drop.reference_name = "(both clipboard reads share one bound of 1 s)"
    quiet_drop = row("quiet-drop", "the same drop, quiet clipboard (no owner), same run", "ms",
                     absolute=True)
    quiet_drop.reference_name = "(the reference of the row above)"
    sway_drop = row("clipboard-drop-sway",
                    "one drop, 1 MiB, Wayland session (sway, data-control), X clipboard owner that never answers",
                    "ms", 1100.0, "< 1100 ms", absolute=True)
    sway_drop.reference_name = "(both clipboard reads share one bound of 1 s)"
    sway_quiet = row("quiet-drop-sway", "the same drop in the same session, quiet clipboard, same run", "ms",
                     absolute=True)
    sway_quiet.reference_name = "(the reference of the row above)"
    sway_focus = []
    sizes = [("big", LARGEST), ("mid", "1 MiB"), ("small", "16 B")]
    for name, label in sizes:
        limit, text = (0.8, "≤ 0.8 × rhash") if name == "big" else (1.0, "≤ 1.0 × rhash")
        r = row(f"rhash-{name}", f"quillon-bench, {label}, whole process", "ms", limit, text)
        r.reference_name = "rhash"
        c = row(f"coreutils-{name}", f"quillon-bench, {label}, whole process", "ms",
                0.3 if name == "big" else None, "≤ 0.3 × coreutils" if name == "big" else "")
        c.reference_name = "md5sum; sha1sum; sha256sum"
    launch = row("launch", "launch to window drawn, Xvfb", "ms", 1.2, "≤ 1.2 × bare window")
    launch.reference_name = "bare window"
    memory = row("memory", "peak RSS after one drop and one lookup", "KiB", 1.15, "≤ 1.15 × bare window")
    memory.reference_name = "bare window"
    beyond = row("memory-beyond", "peak RSS after one drop and one lookup, beyond launch + TLS yardstick",
                 "KiB", 1024.0, "< 1024 KiB", absolute=True)
    beyond.reference_name = "(the session's own launch peak and the yardstick of the same round)"
    stall = row("stall", "longest event-loop stall during a slow lookup", "ms", 16.0, "< 16 ms",
                absolute=True)
    stall.reference_name = "16 ms"

    floor_libs = row("floor-libs", "libraries of quillon-bench loaded, nothing run, 16 B", "ms")
    floor_libs.reference_name = "rhash"
    floor_digest = row("floor-digest", "same, plus the three digests on one thread, 16 B", "ms")
    floor_digest.reference_name = "rhash"
    bound_rhash = row("bound-rhash", f"lower bound: libraries loaded + two-core floor, {LARGEST}", "ms")
    bound_rhash.reference_name = "rhash"
    bound_coreutils = row("bound-coreutils", f"lower bound: libraries loaded + two-core floor, {LARGEST}",
                          "ms")
    bound_coreutils.reference_name = "md5sum; sha1sum; sha256sum"
    for name, label in sizes:
        r = row(f"crypto-{name}", f"libcrypto alone, the program's three passes, {label}, whole process", "ms")
        r.reference_name = "rhash"
    crypto_coreutils = row("crypto-coreutils",
                           f"libcrypto alone, the program's three passes, {LARGEST}, whole process", "ms")
    crypto_coreutils.reference_name = "md5sum; sha1sum; sha256sum"
    drop = row("drop", f"the same drop's analysis steps without the window, {LARGEST}", "ms")
    drop.reference_name = "two-core floor"
    idle_memory = row("idle-memory", "peak RSS after launch, no drop", "KiB")
    curl_launch = {}
    curl_memory = {}
    for variant, text in (("bare-curl", "libcurl loaded"), ("bare-curl-init", "libcurl loaded and curl_global_init")):
        curl_launch[variant] = row(f"launch-{variant}", f"launch to window drawn, bare window + {text}", "ms")
        curl_launch[variant].reference_name = "bare window"
        curl_memory[variant] = row(f"memory-{variant}", f"peak RSS after launch, bare window + {text}", "KiB")
        curl_memory[variant].reference_name = "bare window"
    yardstick = row("yardstick", "TLS yardstick: libcurl opened and set up, one HTTPS GET to loopback, alone",
                    "KiB", absolute=True)
    yardstick.reference_name = "(peak less start, a process linked with libcrypto only)"
    yardstick_parts = {}
    for key, text in (("load", "loading libcurl and the libraries it brings"),
                      ("set_up", "curl_global_init (OpenSSL's set-up)"),
                      ("transfer", "the transfer: TLS handshake, authority, session")):
        yardstick_parts[key] = row(f"yardstick-{key}", f"  of which {text}", "KiB", absolute=True)
        yardstick_parts[key].reference_name = "(yardstick)"
    growth = {}
    for key, text in (("drop", "drop: launch to after the drop (session)"),
                      ("lookup", "lookup: after the drop to after the lookup (session)")):
        growth[key] = row(f"growth-{key}", f"peak RSS growth, {text}", "KiB", absolute=True)
        growth[key].reference_name = "(no target)"
    kinds = {}
    for key, text in (("opened_libraries", "libraries the lookup opens (libcurl, libssl, GnuTLS, p11-kit, Kerberos, ...)"),
                      ("libcrypto", "libcrypto pages (the digests, then TLS)"),
                      ("anonymous", "heap, thread stacks, other anonymous memory"),
                      ("other_files", "other files mapped at launch (Qt, the C library, fonts)")):
        kinds[key] = row(f"kind-{key}", f"  launch to after the lookup: {text}", "KiB", absolute=True)
        kinds[key].reference_name = "(resident, by mapping)"
    idle_stall = row("idle-stall", "longest event-loop stall, same window idle for 2 s before the press",
                     "ms", absolute=True)
    idle_stall.reference_name = "(the machine's own share, no target)"
    lookup = row("lookup", "lookup against the slow loopback service, click to summary", "ms",
                 absolute=True)
    lookup.reference_name = "(the service spreads its answer over 2 s)"
    idle_memory.reference_name = "bare window"
    curl = row("curl", "curl_global_init(CURL_GLOBAL_DEFAULT), fresh process", "ms", absolute=True)
    curl.reference_name = "(start-up cost, no target)"

    passes = {"md5_ms": [], "sha1_ms": [], "sha256_ms": [], "entropy_ms": [], "digests_ms": [],
              "fields_and_preview_ms": []}
    busy = []
    quartiles = {}  # per in-window row, the quartiles of each round's runs' ratios
    bare_launch, bare_memory = [], []
    for directory in rounds:
        for r in (window_drop, md5_drop, md5_drop_sway):
            w = load_json(os.path.join(directory, f"{r.key}.json"))
            if w:
                r.add(w["drop_ms"], w["floor_ms"])
                quartiles.setdefault(r.key, []).append((w["ratio_p25"], w["ratio_p75"]))
                if r is window_drop:
                    window_drop_sequential.add(w["drop_ms"], w["sequential_floor_ms"])
        c = load_json(os.path.join(directory, "clipboard-drop.json"))
        if c:
            clipboard_drop.figures.append(c["silent_ms"])
            quiet_drop.figures.append(c["quiet_ms"])
        c = load_json(os.path.join(directory, "clipboard-drop-sway.json"))
        if c:
            sway_drop.figures.append(c["silent_ms"])
            sway_quiet.figures.append(c["quiet_ms"])
            sway_focus.append(c["focused"])
        d = load_json(os.path.join(directory, "drop.json"))
        if d:
            drop.add(d["drop_ms"], d["floor_ms"])
            for key in passes:
                passes[key].append(d[key])
        for name, _ in sizes:
            process = hyperfine_medians(os.path.join(directory, f"process-{name}.json"))
            coreutils = hyperfine_medians(os.path.join(directory, f"coreutils-{name}.json"))
            ours = by_program(process, r"quillon-bench ")
            rhash = by_program(process, r"^rhash ")
            rows[f"rhash-{name}"].add(ours, rhash)
            rows[f"coreutils-{name}"].add(ours, by_program(coreutils, r"md5sum"))
            crypto = by_program(process, r"quillon-crypto-floor ")
            rows[f"crypto-{name}"].add(crypto, rhash)
            if name == "big":
                crypto_coreutils.add(crypto, by_program(coreutils, r"md5sum"))
            if name == "big" and d:
                libraries = by_program(process, r"quillon-startup-floor$")
                bound = libraries + d["floor_ms"] if libraries is not None else None
                bound_rhash.add(bound, rhash)
                bound_coreutils.add(bound, by_program(coreutils, r"md5sum"))
            if name == "small":
                floor_libs.add(by_program(process, r"quillon-startup-floor$"), rhash)
                floor_digest.add(by_program(process, r"quillon-startup-floor \S"), rhash)

        curl_times = []
        try:
            with open(os.path.join(directory, "curl-init.jsonl")) as f:
                curl_times = [json.loads(line)["curl_global_init_ms"] for line in f if line.strip()]
        except OSError:
            pass
        if curl_times:
            curl.figures.append(statistics.median(curl_times))

        def probes(program):
            found = [load_json(p) for p in glob.glob(os.path.join(directory, f"launch-{program}.*.json"))]
            return [p for p in found if p]

        bare = probes("bare")
        ours = probes("quillon")
        if bare:
            bare_launch.append(statistics.median(p["painted_ms"] for p in bare))
            bare_memory.append(statistics.median(p["peak_rss_kib"] for p in bare))
        for variant in curl_launch:
            with_curl = probes(variant)
            if bare and with_curl:
                curl_launch[variant].add(statistics.median(p["painted_ms"] for p in with_curl),
                                         statistics.median(p["painted_ms"] for p in bare))
                curl_memory[variant].add(statistics.median(p["peak_rss_kib"] for p in with_curl),
                                         statistics.median(p["peak_rss_kib"] for p in bare))
        if bare and ours:
            launch.add(statistics.median(p["painted_ms"] for p in ours),
                       statistics.median(p["painted_ms"] for p in bare))
            idle_memory.add(statistics.median(p["peak_rss_kib"] for p in ours),
                            statistics.median(p["peak_rss_kib"] for p in bare))
        sessions = [load_json(p) for p in glob.glob(os.path.join(directory, "session.*.json"))]
        sessions = [p for p in sessions if p]
        sticks = [load_json(p) for p in glob.glob(os.path.join(directory, "yardstick.*.json"))]
        sticks = [p for p in sticks if p]
        if sticks:
            stick = statistics.median(p["yardstick_kib"] for p in sticks)
            yardstick.figures.append(stick)
            for key, (start, end) in (("load", ("start", "loaded")), ("set_up", ("loaded", "set_up")),
                                      ("transfer", ("set_up", "peak"))):
                yardstick_parts[key].figures.append(
                    statistics.median(p[f"{end}_rss_kib"] - p[f"{start}_rss_kib"] for p in sticks))
        breakdown = [p for p in sessions if "launch_peak_rss_kib" in p]
        if breakdown:
            launched = statistics.median(p["launch_peak_rss_kib"] for p in breakdown)
            dropped = statistics.median(p["drop_peak_rss_kib"] for p in breakdown)
            peak = statistics.median(p["peak_rss_kib"] for p in breakdown)
            growth["drop"].figures.append(dropped - launched)
            growth["lookup"].figures.append(peak - dropped)
            for key, r in kinds.items():
                r.figures.append(statistics.median(p["growth_kib"][key] for p in breakdown))
            if sticks:
                beyond.figures.append(statistics.median(
                    p["peak_rss_kib"] - p["launch_peak_rss_kib"] for p in breakdown) - stick)
        if sessions:
            if bare:
                memory.add(statistics.median(p["peak_rss_kib"] for p in sessions),
                           statistics.median(p["peak_rss_kib"] for p in bare))
            stall.add(statistics.median(p["longest_stall_ms"] for p in sessions), 16.0)
            idle = [p["idle_longest_stall_ms"] for p in sessions if "idle_longest_stall_ms" in p]
            if idle:
                idle_stall.figures.append(statistics.median(idle))
            lookup.figures.append(statistics.median(p["lookup_ms"] for p in sessions))
        try:
            with open(os.path.join(directory, "others-share")) as f:
                busy.append(float(f.read().strip()))
        except (OSError, ValueError):
            pass

    no_window = ("skipped (window not built yet)" if not window_built
                 else "skipped (quillon showed no window)")
    launch.skipped = idle_memory.skipped = window_drop.skipped = no_window
    clipboard_drop.skipped = quiet_drop.skipped = md5_drop.skipped = no_window
    md5_drop_sway.skipped = (no_window if not window_built
                             else "skipped (no sway session: see sway.log and window-drop-md5-sway.log)")
    sway_drop.skipped = sway_quiet.skipped = (
        no_window if not window_built
        else "skipped (no sway session: see sway.log and clipboard-drop-sway.log)")
    # The program's window is meant to lose the focus to the owner's, as it would on a desktop.
    if sway_focus:
        focus = "focused" if any(sway_focus) else "unfocused"
        sway_drop.reference_name = f"(both clipboard reads share one bound of 1 s; window {focus})"
    # When the idle window stalls past the target as well, the figure says more about the
    # machine's scheduling than about the lookup; the status says so rather than hide the figure.
    if idle_stall.figures and statistics.median(idle_stall.figures) >= stall.limit:
        stall.caveat = (f" (the idle window's own stall, {statistics.median(idle_stall.figures):.2f} ms, "
                        "is past the target too)")
    for r in [beyond, yardstick, *yardstick_parts.values(), *growth.values(), *kinds.values()]:
        r.skipped = "skipped (no session or no yardstick: see session.log and yardstick.log)"
    memory.skipped = stall.skipped = idle_stall.skipped = lookup.skipped = (
        no_window if not window_built
        else "skipped (no session: see session.log; the echo to 127.0.0.1 needs raw sockets or ping)")
    # The yardstick is measured all the same, so its figure is on record.
    if bare_launch:
        launch.skipped += f"; bare window {statistics.median(bare_launch):.2f} ms{spread(bare_launch, '{:.2f}')}"
    if bare_memory:
        text = f"; bare window {statistics.median(bare_memory):.0f} KiB{spread(bare_memory, '{:.0f}')}"
        memory.skipped += text
        idle_memory.skipped += text
    return rows, passes, busy, quartiles, len(rounds)


def table(rows):
    header = ["figure", "measured", "reference", "ratio", "target", "status"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for r in rows.values():
        lines.append("| " + " | ".join(cells(r)) + " |")
    return lines


def machine_line(work):
    m = load_json(os.path.join(work, "machine.json")) or {}
    sha = "SHA instructions" if m.get("sha_instructions") else "no SHA instructions"
    return (f"{m.get('cpu', '?')}, {m.get('cores', '?')} cores, {sha}; {m.get('openssl', '?')}; "
            f"Qt {m.get('qt', '?')}; Linux {m.get('kernel', '?')}"), m.get("date", "?")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--readme")
    parser.add_argument("--no-window", action="store_true")
    args = parser.parse_args()

    rows, passes, busy, quartiles, rounds = collect(args.work, not args.no_window)
    machine, date = machine_line(args.work)
    lines = table(rows)
    medians = ", ".join(f"{k[:-3]} {statistics.median(v):.2f} ms" for k, v in passes.items() if v)
    notes = [
        f"Machine: {machine}. Date: {date}. Rounds: {rounds}; figures are medians of the rounds "
        f"(each the median of its runs), spread min–max of the rounds in brackets.",
        f"In-process details (medians): {medians}.",
        "Spread of the in-window drops within each round (quartiles of the runs' ratios to the "
        "side-by-side floor): "
        + ("; ".join(f"{QUARTILE_LABELS[k]} " + ", ".join(f"{p25:.3f}–{p75:.3f}" for p25, p75 in v)
                     for k, v in quartiles.items()) or "?") + ".",
        f"Share of the cores that other processes used during each round: "
        + (", ".join(f"{b:.0%}" for b in busy) or "?") + ".",
    ]
    print("\n".join(lines))
    print()
    for note in notes:
        print(note)
    print()
    for r in rows.values():
        status = r.status()
        if status:
            print(f"target {r.title}: {r.limit_text}: {status}")

    if args.readme:
        with open(args.readme) as f:
            text = f.read()
        begin, end = "<!-- figures:begin -->", "<!-- figures:end -->"
        if begin not in text or end not in text:
            sys.exit(f"{args.readme} has no {begin} ... {end} block")
        block = "\n".join([begin, ""] + notes[:1] + [""] + lines + [""] + notes[1:] + ["", end])
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
        with open(args.readme, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
