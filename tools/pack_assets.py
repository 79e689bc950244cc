#!/usr/bin/python3
"""Packs the assets folder into build/assets_info.json where the program's own packer
(tools/pack_assets.cpp) cannot run at build time: a cross-build, whose packer is a Windows program.

The same file as the packer writes: the same walk (the files of a folder in the order the file system
lists them, then its subfolders), the same keys (the name without its extension, ".", the extension
without dots; a later file of the same key keeps the first one's place) and the same text (ASCII,
"{" and "}" on lines of their own, one member a line indented by four blanks).
Usage: pack_assets.py ASSETS_FOLDER JSON_FILE
"""
import base64
import os
import sys


def key_for(file_name):
    dot = file_name.rfind(".")
    stripped = file_name.lstrip(".")
    if dot < 0 or len(file_name) - len(stripped) > dot:
        return file_name + "."
    return file_name[:dot] + "." + file_name[dot + 1:]


def check_key(key):
    if not key or any(c in key for c in "/\\\0"):
        sys.exit(f"refused asset name '{key}': it must name a file directly in assets")
    if key.count(".") != 1:
        sys.exit(f"refused asset name '{key}': it must hold exactly one '.'")


def json_ascii(text):
    named = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\b": "\\b", "\f": "\\f"}
    out = ['"']
    for ch in text:
        cp = ord(ch)
        if ch in named:
            out.append(named[ch])
        elif 0x20 <= cp < 0x7F:
            out.append(ch)
        elif cp >= 0x10000:
            cp -= 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)))
        else:
            out.append("\\u%04x" % cp)
    out.append('"')
    return "".join(out)


def walk(folder, members):
    files, folders = [], []
    with os.scandir(folder) as entries:
        for entry in entries:
            if entry.is_dir():
                if not entry.is_symlink():
                    folders.append(entry.path)
            else:
                files.append(entry)
    for entry in files:
        key = key_for(entry.name)
        check_key(key)
        with open(entry.path, "rb") as f:
            members[key] = base64.b64encode(f.read()).decode("ascii")
    for sub in folders:
        walk(sub, members)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pack_assets.py ASSETS_FOLDER JSON_FILE")
    members = {}  # keeps the place a key was first set
    if os.path.isdir(sys.argv[1]):
        walk(sys.argv[1], members)
    if members:
        lines = [f"    {json_ascii(k)}: {json_ascii(v)}" for k, v in members.items()]
        text = "{\n" + ",\n".join(lines) + "\n}"
    else:
        text = "{}"
    with open(sys.argv[2], "w", encoding="ascii", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
