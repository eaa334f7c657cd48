#!/usr/bin/env python3
"""Writes the whole-run benchmark's inputs into the folder given: random
samples, so that nothing compresses or repeats, with the header each
encoding takes."""
import os
import random
import sys

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
rng = random.Random(420)


def write(name, data):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)


def raw(name, magic, w, h, maxval, nbytes):
    header = b"P%d\n%d %d\n" % (magic, w, h) + (b"%d\n" % maxval if maxval else b"")
    write(name, header + os.urandom(nbytes))


def plain(name, magic, w, h, per_pixel):
    lines = [b"P%d\n%d %d\n" % (magic, w, h) + (b"255\n" if magic != 1 else b"")]
    for _ in range(h):
        if magic == 1:
            lines.append("".join(rng.choice("01") for _ in range(w)).encode() + b"\n")
        else:
            lines.append(" ".join(str(rng.randrange(256)) for _ in range(w * per_pixel)).encode() + b"\n")
    write(name, b"".join(lines))


raw("8k.ppm", 6, 7680, 4320, 255, 7680 * 4320 * 3)
raw("8k-strip.ppm", 6, 7680, 64, 255, 7680 * 64 * 3)
raw("4k.ppm", 6, 3840, 2160, 255, 3840 * 2160 * 3)
raw("4k.pgm", 5, 3840, 2160, 255, 3840 * 2160)
raw("4k.pbm", 4, 3840, 2160, 0, 480 * 2160)
raw("1080p-raw.ppm", 6, 1920, 1080, 255, 1920 * 1080 * 3)
plain("1080p.ppm", 3, 1920, 1080, 3)
plain("1080p.pgm", 2, 1920, 1080, 1)
plain("1080p.pbm", 1, 1920, 1080, 1)
write("2x2.ppm", b"P6\n2 2\n255\n" + os.urandom(12))
