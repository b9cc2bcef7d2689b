#!/usr/bin/env python3
"""Frame rates of the screen saver, full screen on a private Xvfb (GLX on
Mesa llvmpipe): one display at 1280x720 and 1920x1080, two equal 1920x1080
displays (one render plus one copy) and the same spanned as one picture;
texture loading on a first start (JPEG decode, mipmaps, cache written) and
on a second one (from the cache). Figures come from `lumsav -fps`: the
frame rate once a second and the split of a frame's time. Last, torn frames:
frames of alternating colours in the screen saver's window context, read
back after each swap and grabbed from the screen meanwhile, counting reads
that mix two frames."""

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
FIRST_LINE = re.compile(r"lumsav: first frame after (\d+) ms")
LOAD_LINE = re.compile(r"lumsav: scene set up in (\d+) ms, textures loaded in (\d+) ms")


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


def run_saver(lumsav, env, seconds):
    """Runs lumsav -s -fps for `seconds` after its first frame; returns the
    first-frame time (ms), the texture load time (ms) and the fps reports
    after the start-up ramp."""
    process = subprocess.Popen([lumsav, "-s", "-fps"], env=env, stderr=subprocess.PIPE, text=True)
    first = None
    load = None
    drawn = "-"
    reports = []
    deadline = time.monotonic() + 600
    os.set_blocking(process.stderr.fileno(), True)
    while time.monotonic() < deadline:
        line = process.stderr.readline()
        if not line:
            break
        match = LOAD_LINE.search(line)
        if match:
            load = int(match.group(2))
            continue
        match = FIRST_LINE.search(line)
        if match:
            first = int(match.group(1))
            deadline = time.monotonic() + seconds
            continue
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
    return first, load, drawn, steady


def case(args, name, width, height, monitors, stretched, data_home, config_home):
    server = Xvfb(width, height)
    try:
        env = dict(os.environ, DISPLAY=server.display, XDG_CONFIG_HOME=config_home, XDG_DATA_HOME=data_home)
        env.pop("MESA_GL_VERSION_OVERRIDE", None)
        for i, (x, y, w, h) in enumerate(monitors):
            subprocess.run(["xrandr", "--setmonitor", f"M{i}", f"{w}/{w // 4}x{h}/{h // 4}+{x}+{y}",
                            "screen" if i == 0 else "none"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([args.setup, "--images", args.images, "--stretched", str(stretched)], env=env, check=True)
        first, load, drawn, reports = run_saver(args.lumsav, env, args.seconds)
    finally:
        server.close()
    return name, first, load, drawn, reports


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
    two = [(0, 0, 1920, 1080), (1920, 0, 1920, 1080)]
    rows.append(case(args, "2 x 1920x1080 (render + copy)", 3840, 1080, two, 0, data_home, config_home))
    rows.append(case(args, "3840x1080 spanned", 3840, 1080, two, 1, data_home, config_home))

    print(f"{'case':32} {'first frame':>12} {'fps median [min-max]':>24} {'ms/frame':>9} "
          f"{'commands':>9} {'rendering':>10} {'swap':>7} {'drawn at':>10}")
    for name, first, _, drawn, reports in rows:
        if not reports:
            print(f"{name:32} {'-' if first is None else str(first) + ' ms':>12}   no frame-rate reports")
            continue
        fps = [r[0] for r in reports]
        med = lambda i: statistics.median(r[i] for r in reports)
        print(f"{name:32} {str(first) + ' ms':>12} {statistics.median(fps):>9.1f} [{min(fps):.1f}-{max(fps):.1f}]"
              f"{'':>4} {med(1):>9.1f} {med(2):>9.1f} {med(3):>10.1f} {med(4):>7.1f} {drawn:>10}")
    cold, warm = rows[0][2], rows[1][2]
    if cold and warm:
        print(f"Texture load, first start / second start (cache): {cold} ms / {warm} ms = {cold / warm:.1f}x")
    cold, warm = rows[0][1], rows[1][1]
    if cold and warm:
        print(f"First frame (set-up, textures, first render), first / second start: {cold} ms / {warm} ms"
              f" = {cold / warm:.1f}x")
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
