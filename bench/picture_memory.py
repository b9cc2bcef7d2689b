#!/usr/bin/env python3
"""Peak memory of the pictures a hostile server or a careless user can hand
Lumora, next to a normal run: see the README's Benchmarks section.

usage: bench/picture_memory.py [--build-dir DIR] [--images DIR] [--keep DIR]

Cloud downloads: `lumora --update-clouds ADDRESS` against a web server of
this script's on 127.0.0.1, once with the image set's sample clouds (normal)
and once with each hostile file; the previous clouds.jpg must stay byte for
byte whenever the download is refused. Compositions: `lumora-render` at
1920 x 1080 without the texture cache (every image decoded), normal and with
a hostile file as the cloud map or as the day image. Each figure is the
process's peak resident memory from wait4(), the figure /usr/bin/time -v
reports as "Maximum resident set size".

The hostile files are made here: one-colour 16384 x 8192 PNGs with 16-bit and
8-bit RGBA (1 MB and 0.5 MB that decode to 1 GB and 512 MB), the sample
clouds with 4 KB zeroed in the middle, cut short but ending in an end marker,
and cut short; a 16384 x 8192 map, rendered by lumora-render as a flat map
once (about 8 s and 1.7 GB; --keep keeps it for the next run).
"""

import argparse
import functools
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

DATE = "2024-03-20T12:00:00Z"
DAY_IMAGES = ("world.topo.200403.3x8192x4096.jpg", "world.topo.bathy.200403.3x8192x4096.jpg")


def png_bomb(path, width, height, bits, channels):
    """A valid one-colour RGBA PNG, compressed row by row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    packer = zlib.compressobj(9)
    row = bytes(1 + width * channels * bits // 8)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    header = struct.pack(">IIBBBBB", width, height, bits, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def reason(line):
    """A program's last line without folders and the server's address."""
    line = re.sub(r"^lumora(-render)?: (no new clouds: the cloud image from \S+ is not used: )?", "", line)
    line = re.sub(r"http://127\.0\.0\.1:\d+/", "", line)
    return re.sub(r"(?:/[^/\s]+)+/", "", line)[:110]


def peak(argv, env):
    """(exit status, peak resident memory in MiB, standard error's last line)."""
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        err.seek(0)
        lines = err.read().decode(errors="replace").strip().splitlines()
        return os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024.0, lines[-1] if lines else ""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(root, "build"))
    parser.add_argument("--images", help="the image set (default: BUILD/bin/images)")
    parser.add_argument("--keep", help="a folder that keeps the made files between runs")
    args = parser.parse_args()
    programs = os.path.join(args.build_dir, "bin")
    images = os.path.abspath(args.images or os.path.join(programs, "images"))
    if not os.path.exists(os.path.join(images, DAY_IMAGES[0])):
        sys.exit(f"picture_memory: no image set in {images}; build it with scripts/build-images.sh")

    work = tempfile.mkdtemp(prefix="lumora-picture-memory-")
    files = os.path.abspath(args.keep) if args.keep else os.path.join(work, "files")
    os.makedirs(files, exist_ok=True)
    try:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_STATE_HOME=os.path.join(work, "state"), no_proxy="*")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)

        clouds = open(os.path.join(images, "clouds_sample.jpg"), "rb").read()
        made = {
            "bomb-rgba16.png": lambda p: png_bomb(p, 16384, 8192, 16, 4),
            "bomb-rgba8.png": lambda p: png_bomb(p, 16384, 8192, 8, 4),
            "zeroed.jpg": lambda p: open(p, "wb").write(
                clouds[:len(clouds) // 2 - 2048] + bytes(4096) + clouds[len(clouds) // 2 + 2048:]),
            "cut-end-marker.jpg": lambda p: open(p, "wb").write(clouds[:len(clouds) * 6 // 10] + b"\xff\xd9"),
            "cut.jpg": lambda p: open(p, "wb").write(clouds[:len(clouds) * 6 // 10]),
            "map-16k.jpg": lambda p: subprocess.run(
                [os.path.join(programs, "lumora-render"), "--images", images, "--view", "flat", "--size",
                 "16384x8192", "--date", DATE, "--no-stars", "--clouds", "0", "--no-cache", "-o", p],
                env=dict(env, XDG_DATA_HOME=os.path.join(work, "scratch")), check=True,
                stderr=subprocess.DEVNULL),
        }
        for name, make in made.items():
            if not os.path.exists(os.path.join(files, name)):
                make(os.path.join(files, name))
        shutil.copy(os.path.join(images, "clouds_sample.jpg"), os.path.join(files, "normal.jpg"))

        server = serve(files)
        base = f"http://127.0.0.1:{server.server_address[1]}/"
        print("lumora --update-clouds          exit   peak MiB  clouds.jpg  said")
        for name in ["normal.jpg"] + list(made):
            data = os.path.join(work, "data-" + name)
            os.makedirs(os.path.join(data, "Lumora"))
            previous = os.path.join(data, "Lumora", "clouds.jpg")
            with open(previous, "wb") as f:
                f.write(b"previous " + bytes(8192))
            status, rss, said = peak([os.path.join(programs, "lumora"), "--update-clouds", base + name],
                                     dict(env, XDG_DATA_HOME=data))
            kept = open(previous, "rb").read() == b"previous " + bytes(8192)
            print(f"  {name:28s} {status:4d} {rss:10.0f}  {'unchanged' if kept else 'replaced ':10s}  {reason(said)}")
            if status != 0 and not kept:
                print("    a refused download replaced clouds.jpg!")
        server.shutdown()

        print("lumora-render 1920x1080           exit   peak MiB  said")
        cases = [("normal", None, None)]
        cases += [(f"clouds: {name}", name, None) for name in made]
        cases += [(f"day image: {name}", None, name) for name in made if not name.startswith("zeroed")]
        for label, cloud, day in cases:
            data = os.path.join(work, "render-data")
            shutil.rmtree(data, ignore_errors=True)
            os.makedirs(os.path.join(data, "Lumora"))
            shutil.copy(os.path.join(files, cloud or "normal.jpg"), os.path.join(data, "Lumora", "clouds.jpg"))
            folder = images
            if day:
                folder = os.path.join(work, "images")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                for entry in os.listdir(images):
                    os.symlink(os.path.join(images, entry), os.path.join(folder, entry))
                for entry in DAY_IMAGES:
                    os.remove(os.path.join(folder, entry))
                    shutil.copy(os.path.join(files, day), os.path.join(folder, entry))
            status, rss, said = peak([os.path.join(programs, "lumora-render"), "--images", folder, "--date", DATE,
                                      "--no-cache", "-o", os.path.join(work, "out.png")],
                                     dict(env, XDG_DATA_HOME=data))
            print(f"  {label:30s} {status:4d} {rss:10.0f}  {reason(said)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
