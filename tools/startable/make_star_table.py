#!/usr/bin/env python3
"""Builds the sky's star table from the KStars star catalogue.

Input: /usr/share/kstars/stars.dat from Debian's kstars-data package, a plain
text list of Hipparcos/Tycho stars (J2000 positions), sorted by visual
magnitude. Output: 119,616 little-endian records of four 32-bit floats
(x, y, z, grey), 1,913,856 bytes, which the engine embeds as StarCatalogue.

Run by hand when the catalogue or the brightness mapping changes:

    python3 tools/startable/make_star_table.py \
        [--catalogue /usr/share/kstars/stars.dat] [--output data/star_catalogue.bin]

The output depends only on the input file: running it twice gives the same
bytes. Standard library only.
"""

import argparse
import bisect
import hashlib
import math
import struct
import sys

STAR_COUNT = 119616
RECORD = struct.Struct("<4f")
SPHERE_RADIUS = 30000.0  # scene units

# Brightness: log10(grey) is piecewise linear in visual magnitude through
# these knots, clipped at 1.0 above the first and continued with the last
# slope below the last. The catalogue stops near magnitude 9, so the steps
# steepen towards the faint end to give the field its look: the 86 stars
# brighter than 2.42 at full white, a median near 0.125 and tenth/ninetieth
# percentiles near 0.046 and 0.32.
GREY_KNOTS = (  # (magnitude, grey)
    (2.42, 1.0),
    (6.77, 0.32),
    (8.32, 0.125),
    (8.85, 0.046),
)


def parse_sexagesimal(text):
    """'hhmmss.ss' or 'sddmmss.s' -> units of the first field (float)."""
    sign = -1.0 if text[0] == "-" else 1.0
    digits = text.lstrip("+-")
    whole, _, fraction = digits.partition(".")
    if len(whole) != 6 or not whole.isdigit():
        raise ValueError("bad angle %r" % text)
    first, minutes = int(whole[0:2]), int(whole[2:4])
    seconds = float(whole[4:6] + "." + (fraction or "0"))
    # A few entries carry rounded-up seconds of exactly 60 ("003260.00");
    # read arithmetically they are still the right angle.
    if minutes >= 60 or seconds > 60.0:
        raise ValueError("bad angle %r" % text)
    return sign * (first + minutes / 60.0 + seconds / 3600.0)


def read_catalogue(path):
    """Yields (ra_hours, dec_degrees, magnitude) in file order."""
    with open(path, encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#") or not line.strip():
                continue
            try:
                ra = parse_sexagesimal(line[0:9])
                dec = parse_sexagesimal(line[10:19])
                magnitude = float(line[46:51])
            except ValueError as e:
                raise SystemExit("%s:%d: %s" % (path, number, e))
            if not (0.0 <= ra < 24.0 and -90.0 <= dec <= 90.0):
                raise SystemExit("%s:%d: position out of range" % (path, number))
            yield ra, dec, magnitude


def grey_for_magnitude(magnitude):
    mags = [m for m, _ in GREY_KNOTS]
    logs = [math.log10(g) for _, g in GREY_KNOTS]
    if magnitude < mags[0]:
        return 1.0
    i = min(max(bisect.bisect_right(mags, magnitude) - 1, 0), len(mags) - 2)
    slope = (logs[i + 1] - logs[i]) / (mags[i + 1] - mags[i])
    return min(1.0, 10.0 ** (logs[i] + slope * (magnitude - mags[i])))


def direction(ra_hours, dec_degrees):
    """Equatorial unit vector on the scene's axes times the sky's radius:
    +y the north celestial pole, +z RA 0h on the equator, +x RA 6h."""
    ra = math.radians(ra_hours * 15.0)
    dec = math.radians(dec_degrees)
    return (SPHERE_RADIUS * math.cos(dec) * math.sin(ra),
            SPHERE_RADIUS * math.sin(dec),
            SPHERE_RADIUS * math.cos(dec) * math.cos(ra))


def build(path):
    stars = list(read_catalogue(path))
    if len(stars) < STAR_COUNT:
        raise SystemExit("%s holds %d stars, need %d" % (path, len(stars), STAR_COUNT))
    if any(a[2] > b[2] for a, b in zip(stars, stars[1:])):
        raise SystemExit("%s is not sorted by magnitude" % path)
    # The brightest stars, in the catalogue's own (magnitude) order.
    chosen = stars[:STAR_COUNT]
    table = bytearray()
    for ra, dec, magnitude in chosen:
        table += RECORD.pack(*direction(ra, dec), grey_for_magnitude(magnitude))
    return bytes(table), chosen


def report(table, chosen):
    greys = sorted(RECORD.unpack_from(table, i * RECORD.size)[3]
                   for i in range(STAR_COUNT))
    n = len(greys)
    at = lambda p: greys[min(n - 1, int(p * n))]
    print("stars: %d, magnitudes %.2f .. %.2f" % (n, chosen[0][2], chosen[-1][2]))
    print("grey == 1.0: %d" % sum(1 for g in greys if g == 1.0))
    print("grey faintest %.6f, p10 %.4f, median %.4f, p90 %.4f"
          % (greys[0], at(0.10), at(0.50), at(0.90)))
    print("bytes: %d, sha256 %s" % (len(table), hashlib.sha256(table).hexdigest()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--catalogue", default="/usr/share/kstars/stars.dat")
    parser.add_argument("--output", default="data/star_catalogue.bin")
    args = parser.parse_args()
    table, chosen = build(args.catalogue)
    assert len(table) == STAR_COUNT * RECORD.size
    with open(args.output, "wb") as f:
        f.write(table)
    print("wrote %s" % args.output)
    report(table, chosen)
    return 0


if __name__ == "__main__":
    sys.exit(main())
