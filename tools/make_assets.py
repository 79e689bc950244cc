#!/usr/bin/python3
"""Draws the program's own icons and pictures into assets/.

Run it when an asset changes (needs python3-pil); the results are committed, so building the
program never needs it. Every picture is drawn here from plain shapes.
"""
import math
import os
import sys

from PIL import Image, ImageDraw

SIZE = 256
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "assets")

INK = (45, 52, 64, 255)
WHITE = (255, 255, 255, 255)
AMBER = (255, 182, 10, 255)
TEAL = (32, 164, 160, 255)
BLUE = (52, 120, 220, 255)
RED = (222, 72, 64, 255)
GREEN = (60, 170, 90, 255)
PURPLE = (120, 70, 180, 255)
GREY = (150, 158, 170, 255)


def canvas():
    return Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))


def rounded_tile(d, fill):
    d.rounded_rectangle((8, 8, SIZE - 8, SIZE - 8), radius=48, fill=fill)


def book(d, x0, y0, x1, y1, cover, pages=WHITE):
    d.rounded_rectangle((x0, y0, x1, y1), radius=14, fill=cover, outline=INK, width=6)
    d.rectangle((x0 + 22, y0 + 10, x1 - 10, y1 - 22), fill=pages)
    for k in range(4):
        y = y0 + 36 + k * 26
        d.line((x0 + 40, y, x1 - 30, y), fill=GREY, width=6)
    d.line((x0 + 16, y0 + 6, x0 + 16, y1 - 6), fill=INK, width=6)


def draw_vellumry():
    img = canvas()
    d = ImageDraw.Draw(img)
    rounded_tile(d, AMBER)
    d.polygon([(56, 60), (104, 60), (128, 160), (152, 60), (200, 60), (150, 200), (106, 200)], fill=INK)
    d.ellipse((112, 206, 144, 238), fill=WHITE)
    return img


def draw_half_life():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.ellipse((12, 12, SIZE - 12, SIZE - 12), outline=AMBER, width=18)
    d.line((92, 60, 164, 196), fill=AMBER, width=22)
    d.line((128, 128, 88, 196), fill=AMBER, width=22)
    d.line((80, 60, 104, 60), fill=AMBER, width=22)
    return img


def draw_open_book():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.polygon([(20, 70), (128, 92), (128, 220), (20, 196)], fill=WHITE, outline=INK)
    d.polygon([(236, 70), (128, 92), (128, 220), (236, 196)], fill=WHITE, outline=INK)
    d.line((20, 70, 128, 92, 236, 70), fill=INK, width=8)
    d.line((20, 196, 128, 220, 236, 196), fill=INK, width=8)
    d.line((128, 92, 128, 220), fill=INK, width=8)
    for k in range(4):
        off = 110 + k * 22
        d.line((40, off - 20, 112, off - 6), fill=TEAL, width=6)
        d.line((144, off - 6, 216, off - 20), fill=TEAL, width=6)
    d.polygon([(170, 30), (200, 30), (200, 86), (185, 74), (170, 86)], fill=RED)
    return img


def draw_add_book():
    img = canvas()
    d = ImageDraw.Draw(img)
    book(d, 40, 24, 196, 232, BLUE)
    d.ellipse((150, 150, 246, 246), fill=GREEN, outline=WHITE, width=6)
    d.line((198, 172, 198, 224), fill=WHITE, width=14)
    d.line((172, 198, 224, 198), fill=WHITE, width=14)
    return img


def draw_edit_book():
    img = canvas()
    d = ImageDraw.Draw(img)
    book(d, 30, 24, 186, 232, PURPLE)
    # a pencil across the corner
    d.polygon([(236, 84), (252, 100), (146, 206), (130, 190)], fill=AMBER, outline=INK)
    d.polygon([(130, 190), (146, 206), (118, 222)], fill=INK)
    return img


def draw_settings():
    img = canvas()
    d = ImageDraw.Draw(img)
    c = SIZE / 2
    teeth = []
    for k in range(16):
        a = k * math.pi / 8
        r = 112 if k % 2 == 0 else 84
        teeth.append((c + r * math.cos(a - 0.18), c + r * math.sin(a - 0.18)))
        teeth.append((c + r * math.cos(a + 0.18), c + r * math.sin(a + 0.18)))
    d.polygon(teeth, fill=INK)
    d.ellipse((c - 40, c - 40, c + 40, c + 40), fill=(0, 0, 0, 0))
    return img


def draw_refresh():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.arc((36, 36, 220, 220), start=200, end=340, fill=INK, width=22)
    d.arc((36, 36, 220, 220), start=20, end=160, fill=INK, width=22)
    d.polygon([(196, 58), (236, 104), (176, 112)], fill=INK)
    d.polygon([(60, 198), (20, 152), (80, 144)], fill=INK)
    return img


def draw_arrow_down(color, tray=True):
    img = canvas()
    d = ImageDraw.Draw(img)
    d.rectangle((104, 24, 152, 132), fill=color)
    d.polygon([(60, 124), (196, 124), (128, 196)], fill=color)
    if tray:
        d.line((36, 176, 36, 228, 220, 228, 220, 176), fill=INK, width=16, joint="curve")
    return img


def draw_import():
    img = draw_arrow_down(TEAL)
    d = ImageDraw.Draw(img)
    d.ellipse((196, 16, 240, 60), fill=AMBER)
    return img


def draw_search():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.ellipse((28, 28, 168, 168), fill=(200, 230, 255, 255), outline=INK, width=18)
    d.line((150, 150, 226, 226), fill=INK, width=30)
    d.arc((56, 56, 140, 140), start=190, end=260, fill=WHITE, width=10)
    return img


def draw_beach_ball():
    img = canvas()
    d = ImageDraw.Draw(img)
    box = (16, 16, 240, 240)
    colours = [RED, WHITE, BLUE, WHITE, AMBER, WHITE]
    for k, colour in enumerate(colours):
        d.pieslice(box, start=k * 60 - 90, end=(k + 1) * 60 - 90, fill=colour)
    d.ellipse(box, outline=INK, width=8)
    d.ellipse((108, 108, 148, 148), fill=WHITE, outline=INK, width=6)
    return img


def draw_transparent():
    return canvas()


def draw_clock():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.ellipse((16, 16, 240, 240), fill=WHITE, outline=INK, width=16)
    for k in range(12):
        a = k * math.pi / 6
        r0, r1 = (88, 104) if k % 3 else (76, 104)
        d.line((128 + r0 * math.cos(a), 128 + r0 * math.sin(a), 128 + r1 * math.cos(a), 128 + r1 * math.sin(a)),
               fill=INK, width=8)
    d.line((128, 128, 128, 58), fill=INK, width=14)
    d.line((128, 128, 182, 152), fill=RED, width=10)
    d.ellipse((116, 116, 140, 140), fill=INK)
    return img


def draw_about():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.ellipse((16, 16, 240, 240), fill=BLUE)
    d.ellipse((112, 52, 144, 84), fill=WHITE)
    d.rounded_rectangle((110, 104, 146, 204), radius=10, fill=WHITE)
    return img


def draw_wrench():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.line((70, 186, 170, 86), fill=GREY, width=40)
    d.ellipse((146, 26, 234, 114), fill=GREY)
    d.polygon([(190, 40), (220, 70), (196, 94), (166, 64)], fill=(0, 0, 0, 0))
    d.ellipse((30, 170, 90, 230), fill=GREY)
    d.ellipse((50, 190, 70, 210), fill=INK)
    return img


def save_png(img, name):
    img.save(os.path.join(OUT, name), format="PNG", optimize=True)


def save_ico(img, name):
    img.save(os.path.join(OUT, name), format="ICO", sizes=[(16, 16), (32, 32), (48, 48), (64, 64), (256, 256)])


def main():
    os.makedirs(OUT, exist_ok=True)
    vellumry = draw_vellumry()
    open_book = draw_open_book()
    add_book = draw_add_book()
    search = draw_search()
    download = draw_arrow_down(BLUE)
    clock = draw_clock()
    about = draw_about()
    edit_book = draw_edit_book()
    save_ico(draw_half_life(), "half_life.ico")
    save_ico(vellumry, "vellumry.ico")
    save_png(vellumry, "vellumry.png")
    save_png(open_book, "open_book.png")
    save_ico(open_book, "open_book.ico")
    save_png(add_book, "add_book.png")
    save_ico(add_book, "add_book.ico")
    save_png(draw_settings(), "settings_icon.png")
    save_png(draw_refresh(), "refresh.png")
    save_png(draw_import(), "download2.png")
    save_png(search, "search_icon.png")
    save_ico(search, "search_icon.ico")
    save_png(draw_beach_ball(), "beach_ball.png")
    save_png(draw_transparent(), "transparent.png")
    save_png(download, "download.png")
    save_ico(download, "download.ico")
    save_png(clock, "clock.png")
    save_ico(clock, "clock.ico")
    save_png(about, "about.png")
    save_ico(about, "about.ico")
    save_ico(draw_wrench(), "wrench.ico")
    save_ico(edit_book, "edit_book.ico")
    save_png(edit_book, "edit_book.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
