#!/usr/bin/python3
"""Pillow's side of the wallpaper benchmark (needs python3-pil), started by wallpaper_bench.

  wallpaper_peer.py make PATH        draws the 3840 x 2160 PNG wallpaper both sides scale
  wallpaper_peer.py cold PATH        times the first redraw of this fresh process
  wallpaper_peer.py measure PATH N   times later redraws (medians of N runs)

Results are "name milliseconds" lines on standard output.

The drawing is made here, in the run: soft gradients, overlapping shapes and a little grain, so
the PNG compresses about as a photograph or a rendered wallpaper does (no flat colour runs).
"""
import statistics
import sys
import time

from PIL import Image, ImageChops, ImageDraw, ImageFilter

WIDTH, HEIGHT = 3840, 2160
TARGET = (1280, 800)


def make(path):
    horizontal = Image.linear_gradient("L").rotate(90).resize((WIDTH, HEIGHT))
    vertical = Image.linear_gradient("L").resize((WIDTH, HEIGHT))
    radial = Image.radial_gradient("L").resize((WIDTH, HEIGHT))
    img = Image.merge("RGB", (horizontal, vertical, radial))
    shapes = Image.new("RGB", (WIDTH, HEIGHT))
    d = ImageDraw.Draw(shapes)
    for i in range(60):
        x = (i * 617) % WIDTH
        y = (i * 331) % HEIGHT
        r = 80 + (i * 37) % 420
        d.ellipse((x - r, y - r, x + r, y + r), fill=((i * 53) % 256, (i * 97) % 256, (i * 29) % 256))
    shapes = shapes.filter(ImageFilter.GaussianBlur(12))
    img = Image.blend(img, shapes, 0.45)
    grain = Image.effect_noise((WIDTH, HEIGHT), 24).convert("RGB")
    img = ImageChops.add(img, grain, scale=1.0, offset=-128)
    img.save(path)


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def redraw(path):
    # What a redraw does without a kept source: read the file, make it RGBA, scale it.
    with Image.open(path) as im:
        return im.convert("RGBA").resize(TARGET, Image.LANCZOS)


def cold(path):
    # The first redraw of the process pays for first use of code and memory, as ours does.
    print("pillow_cold %.3f" % median_ms(lambda: redraw(path), 1))


def measure(path, runs):
    redraw(path)
    print("pillow_redraw %.3f" % median_ms(lambda: redraw(path), runs))
    # Pillow with the decoded source kept in memory: the scaling alone.
    with Image.open(path) as im:
        source = im.convert("RGBA")
    print("pillow_resize_only %.3f" % median_ms(lambda: source.resize(TARGET, Image.LANCZOS), runs))


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        make(argv[2])
    elif len(argv) == 3 and argv[1] == "cold":
        cold(argv[2])
    elif len(argv) == 4 and argv[1] == "measure":
        measure(argv[2], int(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
