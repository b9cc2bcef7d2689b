#!/usr/bin/env python3
"""Side-by-side benchmark of Lumora and xplanet; run it through scripts/bench.sh.

Wallpaper: each program renders the same picture from the same images in a
fresh process (ours with the texture cache empty, full, or full but for the
clouds), the programs taking turns (the order flips every round, so drift
on a shared machine reaches all of them alike). Wall time, CPU time (user +
system) and peak resident memory come from wait4() on the child: the figures
/usr/bin/time -v reports, without its 10 ms rounding. Then the warm renders and
texture loads of lumora-bench-render. Everything is printed as the median of
the runs with min-max, and the wallpaper figures also as ratios ours / xplanet.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

DATE_ISO = "2024-03-20T12:00:00Z"         # equinox, noon UTC: the Sun stands over longitude 0
DATE_XPLANET = "20240320.120000"
DAY_IMAGE = "world.topo.200403.3x8192x4096.jpg"  # the March image, which that date picks
NIGHT_IMAGE = "land_lights_8192.jpg"             # night image 0, the default
LATITUDE = 30         # degrees facing the viewer, the default configuration's
# xplanet's globe radius in percent of the picture height: 33 draws the globe
# as large as our default zoom does (two thirds of the height across).
GLOBE_RADIUS = 33


def run_measured(argv, env):
    """Runs argv to its end; returns wall and CPU seconds, peak RSS in MiB,
    exit status and the captured output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        process = subprocess.Popen(argv, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return {
            "wall": wall,
            "cpu": usage.ru_utime + usage.ru_stime,
            "rss": usage.ru_maxrss / 1024.0,  # KiB on Linux
            "status": process.returncode,
            "stdout": out.read().decode(errors="replace"),
            "stderr": err.read().decode(errors="replace"),
        }


def bmp_size(path):
    """(width, height) from a BMP header, or None."""
    try:
        with open(path, "rb") as f:
            header = f.read(26)
    except OSError:
        return None
    if len(header) < 26 or header[:2] != b"BM":
        return None
    width, height = struct.unpack("<ii", header[18:26])
    return width, abs(height)


class Contestant:
    def __init__(self, name, make_argv, prepare=None, phases=False, data=None, before_each=None):
        self.name = name
        self.make_argv = make_argv  # (view, width, height, output) -> argv
        self.prepare = prepare      # untimed run before the first timed one
        self.phases = phases        # prints "phase NAME MS" lines
        self.data = data            # its own XDG_DATA_HOME (texture cache), or None
        self.before_each = before_each  # () -> None, untimed, before every run
        self.runs = []
        self.failure = None


def clear_folder(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def contestants(args, work):
    images, clouds = args.images, args.clouds_file
    bin_dir = os.path.join(args.build_dir, "bin")
    driver = os.path.join(bin_dir, "lumora-bench-wallpaper")
    render = os.path.join(bin_dir, "lumora-render")
    result = []

    xplanet = shutil.which("xplanet")
    if xplanet:
        config = os.path.join(work, "xplanet.conf")
        with open(config, "w") as f:
            f.write("[earth]\nmap=%s\nnight_map=%s\ncloud_map=%s\n"
                    % (os.path.join(images, DAY_IMAGE), os.path.join(images, NIGHT_IMAGE), clouds))

        def xplanet_argv(view, w, h, out):
            argv = [xplanet, "-config", config, "-num_times", "1", "-output", out,
                    "-geometry", "%dx%d" % (w, h), "-date", DATE_XPLANET, "-body", "earth",
                    "-longitude", "0"]
            if view == "flat":
                return argv + ["-projection", "rectangular", "-latitude", "0"]
            return argv + ["-latitude", str(LATITUDE), "-radius", str(GLOBE_RADIUS)]
        result.append(Contestant("xplanet", xplanet_argv))
    elif not args.told_no_xplanet:
        print("xplanet is not installed (scripts/install-deps.sh --bench): ratios left out\n")
        args.told_no_xplanet = True

    def driver_argv(extra):
        def make(view, w, h, out):
            return [driver, "--images", images, "--clouds-file", clouds, "--size", "%dx%d" % (w, h),
                    "--view", view, "--date", DATE_ISO, "--center", "0", "-o", out] + extra
        return make

    def render_argv(extra):
        def make(view, w, h, out):
            return [render, "--images", images, "--clouds-file", clouds, "--size", "%dx%d" % (w, h),
                    "--view", view, "--date", DATE_ISO, "--center", "0", "-o", out] + extra
        return make

    # Three states of the data folder's texture cache, each contestant with
    # a data folder of its own:
    #   first run   nothing cached: a new machine, or the first composition
    #   steady      every texture cached: the refresh that repeats all day
    #   new clouds  all but the clouds cached: after a cloud download
    def states(name, make, phases):
        rows = []
        for state in ("first run", "steady", "new clouds"):
            slug = re.sub(r"[^a-z0-9]+", "-", (name + " " + state).lower()).strip("-")
            data = os.path.join(work, "data-" + slug)
            cache = os.path.join(data, "Lumora")
            os.makedirs(cache, exist_ok=True)
            argv = make(cache)
            if state == "first run":
                before, prepare = (lambda c=cache: clear_folder(c)), None
            elif state == "steady":
                before, prepare = None, argv
            else:
                stale = os.path.join(cache, os.path.basename(clouds) + ".cache")
                before, prepare = (lambda s=stale: os.path.exists(s) and os.unlink(s)), argv
            rows.append(Contestant("%s, %s" % (name, state), argv, prepare=prepare, phases=phases, data=data,
                                   before_each=before))
        return rows

    # The wallpaper as it is made: lumora-render, the program for one
    # picture, with the cache in its data folder.
    if os.access(render, os.X_OK):
        result += states("lumora-render", lambda cache: render_argv([]), False)
    # The same through the benchmark driver, for the phase timings.
    result += states("bench driver", lambda cache: driver_argv(["--timings", "--cache-folder", cache]), True)
    return result


def spread(values, fmt):
    return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))


def cold(args, work, env):
    failed = False
    phase_rows = {}
    for view in args.views:
        for size in args.sizes:
            w, h = (int(v) for v in size.split("x"))
            players = contestants(args, work)

            def env_of(p):
                if not p.data:
                    return env
                own = dict(env)
                own["XDG_DATA_HOME"] = p.data
                return own

            for p in players:
                if p.prepare:
                    out = os.path.join(work, "prepare.bmp")
                    r = run_measured(p.prepare(view, w, h, out), env_of(p))
                    if r["status"] != 0:
                        lines = r["stderr"].strip().splitlines()
                        p.failure = "preparation failed: " + (lines[-1] if lines else "exit %d" % r["status"])
            for round_ in range(args.runs):
                order = players if round_ % 2 == 0 else list(reversed(players))
                for p in order:
                    if p.failure:
                        continue
                    slug = re.sub(r"[^a-z0-9]+", "-", p.name.lower()).strip("-")
                    out = os.path.join(work, "%d-%s-%s-%s.bmp" % (players.index(p), slug, view, size))
                    if os.path.exists(out):
                        os.unlink(out)
                    if p.before_each:
                        p.before_each()
                    r = run_measured(p.make_argv(view, w, h, out), env_of(p))
                    written = bmp_size(out)
                    if r["status"] != 0 or written != (w, h):
                        lines = r["stderr"].strip().splitlines()
                        p.failure = "exit %d, picture %s: %s" % (r["status"], written,
                                                                 lines[-1] if lines else "")
                        continue
                    if p.phases:
                        for line in r["stdout"].splitlines():
                            parts = line.split()
                            if len(parts) == 3 and parts[0] == "phase":
                                r.setdefault("phases", {})[parts[1]] = float(parts[2])
                            elif len(parts) == 2 and parts[0] == "total":
                                # Loading the program and its libraries, and the exit.
                                r.setdefault("phases", {})["outside main"] = r["wall"] * 1000 - float(parts[1])
                                r["phases"]["(wall)"] = r["wall"] * 1000
                    p.runs.append(r)

            print("Wallpaper, %s %s: %d run%s each, median [min-max]"
                  % (view, size, args.runs, "" if args.runs == 1 else "s"))
            print("  %-34s %-22s %-22s %-24s %s" % ("program", "wall s", "CPU s", "peak RSS MiB",
                                                     "ours/xplanet wall CPU RSS"))
            reference = players[0] if players[0].name == "xplanet" and players[0].runs else None
            for p in players:
                if p.failure:
                    print("  %-34s FAILED (%s)" % (p.name, p.failure))
                    failed = True
                    continue
                walls = [r["wall"] for r in p.runs]
                cpus = [r["cpu"] for r in p.runs]
                rsss = [r["rss"] for r in p.runs]
                ratio = ""
                if reference and p is not reference:
                    ref = reference.runs
                    ratio = "%5.2f %5.2f %5.2f" % (
                        statistics.median(walls) / statistics.median([r["wall"] for r in ref]),
                        statistics.median(cpus) / max(statistics.median([r["cpu"] for r in ref]), 1e-3),
                        statistics.median(rsss) / statistics.median([r["rss"] for r in ref]))
                print("  %-34s %-22s %-22s %-24s %s" % (p.name, spread(walls, "%.2f"), spread(cpus, "%.2f"),
                                                        spread(rsss, "%.0f"), ratio))
                if p.phases and p.runs:
                    names = []
                    for r in p.runs:
                        for n in r.get("phases", {}):
                            if n not in names:
                                names.append(n)
                    state = p.name.split(", ", 1)[-1]
                    phase_rows.setdefault("%s %s" % (view, size), {})[state] = {
                        n: statistics.median([r.get("phases", {}).get(n, 0.0) for r in p.runs]) for n in names}
            print()

    for case, table in phase_rows.items():
        print("Where the time goes, %s (bench driver, median ms; the textures are read, decoded and" % case)
        print("compressed on worker threads, so 'decode', 'cache-read' and 'upload+compress' are what the")
        print("render thread waits for; 'draw' includes the GPU work; 'readback' includes the anti-alias shrink)")
        columns = list(table)
        names = []
        for row in table.values():
            for n in row:
                if n not in names:
                    names.append(n)
        print("  %-22s" % "phase" + "".join("%14s" % c for c in columns))
        for n in names:
            print("  %-22s" % n + "".join("%14.0f" % table[c].get(n, 0.0) for c in columns))
        print()
    return not failed


def warm(args, env):
    binary = os.path.join(args.build_dir, "bin", "lumora-bench-render")
    argv = [binary, "--images", args.images, "--clouds-file", args.clouds_file, "--runs", str(args.runs),
            "--benchmark_format=json"]
    if args.smoke:
        argv.append("--smoke")
    r = run_measured(argv, env)
    if r["status"] != 0:
        print("lumora-bench-render FAILED (exit %d): %s" % (r["status"], r["stderr"].strip()[-500:]))
        return False
    report = json.loads(r["stdout"])
    rows = {}
    ok = True
    for b in report["benchmarks"]:
        name = re.sub(r"/(iterations|repeats):\d+|/real_time", "", b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            rows[name] = "FAILED (%s)" % b.get("error_message", "")
            ok = False
            continue
        kind = b.get("aggregate_name", "single")
        rows.setdefault(name, {})
        if isinstance(rows[name], dict):
            rows[name][kind] = b["real_time"]
    print("Warm renders and texture loads (lumora-bench-render), ms per operation, %d run%s, median [min-max]"
          % (args.runs, "" if args.runs == 1 else "s"))
    print("  preview = 454x278, the options dialog's preview; Generate with the textures already loaded")
    for name, row in rows.items():
        if isinstance(row, str):
            print("  %-36s %s" % (name, row))
            continue
        median = row.get("median", row.get("single"))
        low = row.get("min", median)
        high = row.get("max", median)
        print("  %-36s %10.1f [%.1f-%.1f]" % (name, median, low, high))
    print()
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--clouds-file", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--views", default="globe,flat")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--skip-cold", action="store_true")
    parser.add_argument("--skip-warm", action="store_true")
    parser.add_argument("--keep", help="folder to keep the last pictures in")
    args = parser.parse_args()
    args.sizes = args.sizes.split(",")
    args.views = args.views.split(",")
    args.runs = max(1, args.runs)
    args.told_no_xplanet = False

    # xplanet quietly draws its own Earth when a map is missing.
    for path in (os.path.join(args.images, DAY_IMAGE), os.path.join(args.images, NIGHT_IMAGE), args.clouds_file):
        if not os.path.isfile(path):
            print("bench.py: no image %s" % path, file=sys.stderr)
            return 2

    work = tempfile.mkdtemp(prefix="lumora-bench-")
    env = dict(os.environ)
    # Our programs read the default display configuration and touch nothing
    # of the user's: settings, data and cache live in the work folder.
    for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env[var] = os.path.join(work, var.lower())
        os.makedirs(env[var], exist_ok=True)
    try:
        ok = True
        if not args.skip_cold:
            ok = cold(args, work, env) and ok
        if not args.skip_warm:
            ok = warm(args, env) and ok
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for name in os.listdir(work):
                if name.endswith(".bmp"):
                    shutil.copy(os.path.join(work, name), args.keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
