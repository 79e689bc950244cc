#!/usr/bin/python3
"""The cross-build's packer (tools/pack_assets.py) writes build/assets_info.json byte for byte as the
program's own packer does, for folders of every kind the packer meets, and refuses what it refuses.
Usage: pack_assets_test.py PROGRAMS_PACKER PYTHON_PACKER
"""
import os
import subprocess
import sys
import tempfile

program_packer, python_packer = sys.argv[1], sys.argv[2]

# Each case: the files of an assets folder (relative path: bytes), and whether the packers take it.
CASES = [
    ("the program's kind of folder", {"vellumry.ico": b"\x00\x01\x02icon", "about.png": b"\x89PNG\r\n\x1a\n",
                                      "clock.png": bytes(range(256)) * 3}, True),
    ("empty", {}, True),
    ("a file without an extension, a name outside ASCII, files in subfolders (the later of one key "
     "keeps the first one's place)", {"noext": b"n", "\u4e2d\u6587 \u5716.ico": b"zh", "sub/a.png": b"1",
                                      "a.png": b"2", "sub/deeper/b.png": b"3", "c.tar": b""}, True),
    ("a name of two dots", {"icon.old.png": b"x"}, False),
    ("a name with a leading dot only", {".hidden": b"x"}, False),
]

failed = False
for name, files, taken in CASES:
    with tempfile.TemporaryDirectory() as folder:
        assets = os.path.join(folder, "assets")
        os.mkdir(assets)
        for path, data in files.items():
            full = os.path.join(assets, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        outcome = {}
        for which, command in (("program", [program_packer]), ("python", [sys.executable, python_packer])):
            target = os.path.join(folder, which + ".json")
            run = subprocess.run(command + [assets, target], capture_output=True)
            data = open(target, "rb").read() if os.path.exists(target) else None
            outcome[which] = (run.returncode == 0, data)
        program, python = outcome["program"], outcome["python"]
        if program[0] != taken or python[0] != taken or (taken and program[1] != python[1]):
            failed = True
            print(f"FAILED: {name}: expected {'taken' if taken else 'refused'}; program packer "
                  f"{program}, python packer {python}")
        else:
            print(f"ok: {name}")
sys.exit(1 if failed else 0)
