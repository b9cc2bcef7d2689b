#!/usr/bin/env python3
"""Frame rates of the screen saver, full screen on a private Xvfb (GLX on
Mesa llvmpipe): one display at 1280x720 and 1920x1080, 1920x1080 under
xscreensaver's -root (quiet, and with one core kept busy beside it), two
equal 1920x1080 displays (one render plus one copy) and the same spanned as
one picture; the time to the first visible frame (the stars) and to the
first frame with the Earth on a first start (JPEG decode, mipmaps, cache
written) and on a second one (from the cache). Figures come from
`lumsav -fps`: the frame rate once a second and the split of a frame's time.
Last, torn frames: frames of alternating colours in the screen saver's
window context, read back after each swap and grabbed from the screen
meanwhile, counting reads that mix two frames."""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FPS_LINE = re.compile(r"lumsav: ([\d.]+) fps; per frame ([\d.]+) ms: commands ([\d.]+), rendering ([\d.]+), "
                      r"swap ([\d.]+)")
DRAWN = re.compile(r"drawn at (\d+x\d+)")
SETUP_LINE = re.compile(r"lumsav: scene set up in (\d+) ms")
FIRST_LINE = re.compile(r"lumsav: first frame after (\d+) ms")
EARTH_LINE = re.compile(r"lumsav: Earth shown after (\d+) ms")


class Xvfb:
    def __init__(self, width, height):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-noreset",
             "-nolisten", "tcp"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


def run_saver(lumsav, mode, env, seconds):
    """Runs lumsav MODE -fps for `seconds` after its first frame with the
    Earth; returns the set-up, first-frame and Earth times (ms) and the fps
    reports after the start-up ramp."""
    process = subprocess.Popen([lumsav, mode, "-fps"], env=env, stderr=subprocess.PIPE, text=True)
    setup = first = earth = None
    drawn = "-"
    reports = []
    deadline = time.monotonic() + 600
    os.set_blocking(process.stderr.fileno(), True)
    while time.monotonic() < deadline:
        line = process.stderr.readline()
        if not line:
            break
        for pattern in (SETUP_LINE, FIRST_LINE, EARTH_LINE):
            match = pattern.search(line)
            if not match:
                continue
            if pattern is SETUP_LINE:
                setup = int(match.group(1))
            elif pattern is FIRST_LINE:
                first = int(match.group(1))
            else:
                earth = int(match.group(1))
                deadline = time.monotonic() + seconds
        match = FPS_LINE.search(line)
        if match:
            drawn_match = DRAWN.search(line)
            drawn = drawn_match.group(1) if drawn_match else "-"
            reports.append((tuple(float(g) for g in match.groups()), drawn))
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
    # The first reports cover the 20 still frames and the 3-second ramp; a
    # software renderer may then change the size it draws at, and only the
    # reports at the final size count.
    steady = reports[4:] if len(reports) > 6 else reports
    steady = [r for r, size in steady if size == drawn]
    return {"setup": setup, "first": first, "earth": earth, "drawn": drawn, "reports": steady}


def case(args, name, width, height, monitors, stretched, data_home, config_home, mode="-s", busy=False):
    server = Xvfb(width, height)
    load = None
    try:
        env = dict(os.environ, DISPLAY=server.display, XDG_CONFIG_HOME=config_home, XDG_DATA_HOME=data_home)
        env.pop("MESA_GL_VERSION_OVERRIDE", None)
        env.pop("XSCREENSAVER_WINDOW", None)
        for i, (x, y, w, h) in enumerate(monitors):
            subprocess.run(["xrandr", "--setmonitor", f"M{i}", f"{w}/{w // 4}x{h}/{h // 4}+{x}+{y}",
                            "screen" if i == 0 else "none"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([args.setup, "--images", args.images, "--stretched", str(stretched)], env=env, check=True)
        # One core kept busy beside the screen saver, as a desktop's other
        # programs would.
        hog = subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) if busy else None
        try:
            result = run_saver(args.lumsav, mode, env, args.seconds)
        finally:
            if hog:
                hog.kill()
                hog.wait()
        load = os.getloadavg()[0]
    finally:
        server.close()
    result["name"] = name
    result["load"] = load
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--lumsav", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--tearing", help="lumora-bench-saver-tearing; the torn-frame check is skipped without it")
    parser.add_argument("--seconds", type=int, default=15)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="lumsav-bench-")
    config_home = os.path.join(work, "config")
    data_home = os.path.join(work, "data")
    os.makedirs(config_home)
    os.makedirs(data_home)
    load = os.getloadavg()[0]
    print(f"Screen saver frame rates (llvmpipe, {os.cpu_count()} cores, load average {load:.1f} at the start)")

    rows = []
    # The first case starts with an empty data folder: its texture load is
    # the cold one that writes the cache; every later start reads the cache.
    rows.append(case(args, "1280x720, first start", 1280, 720, [], 0, data_home, config_home))
    rows.append(case(args, "1280x720", 1280, 720, [], 0, data_home, config_home))
    rows.append(case(args, "1920x1080", 1920, 1080, [], 0, data_home, config_home))
    rows.append(case(args, "1920x1080 -root", 1920, 1080, [], 0, data_home, config_home, mode="-root"))
    rows.append(case(args, "1920x1080 -root, one core busy", 1920, 1080, [], 0, data_home, config_home,
                     mode="-root", busy=True))
    two = [(0, 0, 1920, 1080), (1920, 0, 1920, 1080)]
    rows.append(case(args, "2 x 1920x1080 (render + copy)", 3840, 1080, two, 0, data_home, config_home))
    rows.append(case(args, "3840x1080 spanned", 3840, 1080, two, 1, data_home, config_home))

    def ms(value):
        return "-" if value is None else f"{value} ms"

    print(f"{'case':32} {'first frame':>12} {'Earth':>9} {'fps median [min-max]':>24} {'ms/frame':>9} "
          f"{'commands':>9} {'rendering':>10} {'swap':>7} {'drawn at':>10} {'load':>5}")
    for row in rows:
        reports = row["reports"]
        load_text = "-" if row["load"] is None else f"{row['load']:.1f}"
        if not reports:
            print(f"{row['name']:32} {ms(row['first']):>12} {ms(row['earth']):>9}   no frame-rate reports")
            continue
        fps = [r[0] for r in reports]
        med = lambda i: statistics.median(r[i] for r in reports)
        print(f"{row['name']:32} {ms(row['first']):>12} {ms(row['earth']):>9} {statistics.median(fps):>9.1f} "
              f"[{min(fps):.1f}-{max(fps):.1f}]{'':>4} {med(1):>9.1f} {med(2):>9.1f} {med(3):>10.1f} "
              f"{med(4):>7.1f} {row['drawn']:>10} {load_text:>5}")
    cold, warm = rows[0], rows[1]
    if cold["first"] and warm["first"]:
        print(f"First visible frame (stars), first start / second start (cache): {cold['first']} ms / "
              f"{warm['first']} ms")
    if cold["earth"] and warm["earth"]:
        print(f"Earth shown, first start / second start (cache): {cold['earth']} ms / {warm['earth']} ms"
              f" = {cold['earth'] / warm['earth']:.1f}x")
    if cold["earth"] and warm["earth"] and cold["setup"] is not None and warm["setup"] is not None:
        print(f"Textures (from the scene's set-up to the Earth), first / second start: "
              f"{cold['earth'] - cold['setup']} ms / {warm['earth'] - warm['setup']} ms")
    if args.tearing:
        server = Xvfb(1920, 1080)
        try:
            env = dict(os.environ, DISPLAY=server.display)
            env.pop("MESA_GL_VERSION_OVERRIDE", None)
            result = subprocess.run([args.tearing, "--seconds", str(min(args.seconds, 5))], env=env,
                                    stdout=subprocess.PIPE, text=True)
            print(result.stdout.rstrip())
            if result.returncode != 0:
                print("Torn frames found (or the check could not run)!")
        finally:
            server.close()
    print(f"Load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
