#!/usr/bin/env python3
"""Checks that the code of src/ is built in layers that look only down.

- A folder includes only from itself and the folders before it in LAYERS.
- Only the application's own start-up code includes the application's headers: every window takes the
  narrow window context and its model instead.
- platform/system.hpp (the library vellumry_system, the system calls core makes itself) sits below core:
  core may include it, and it includes nothing of ours.
- Only platform/windows/ knows Windows: no other file includes windows.h or a header of
  platform/windows/, or tests _WIN32.
- A model library (any library of a folder but the window libraries, which link Tk) includes none of the
  headers of the Tk side of ui/.

Libraries and their sources are read from the folders' CMakeLists.txt (vellumry_library calls).
Usage: check_layers.py SRC_DIR. Prints each breach and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Bottom to top.
LAYERS = ["core", "platform", "imaging", "ui", "config", "catalogue", "walkers", "background", "windows", "shell"]
# The application object and the process start, and the files that may include them.
APPLICATION_HEADERS = {"shell/vellumry.hpp", "shell/startup.hpp"}
APPLICATION_FILES = {"shell/vellumry.cpp", "shell/vellumry.hpp", "shell/startup.cpp", "shell/startup.hpp",
                     "shell/main.cpp"}
# Headers of platform/ below core.
BELOW_CORE = {"platform/system.hpp"}
# Libraries that link Tk (the rest are model libraries).
TK_LIBRARIES = re.compile(r"^vellumry_(ui|shell|\w+_windows)$")

WINDOWS_ONLY = re.compile(r'^\s*#\s*include\s*[<"](windows\.h|platform/windows/[^">]*)[">]|\b_WIN32\b',
                          re.MULTILINE | re.IGNORECASE)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LIBRARY = re.compile(r"vellumry_library\(\s*(\w+)(.*?)\)", re.DOTALL)


def libraries(src):
    """{file relative to src (a source and its header): library name}"""
    owner = {}
    for cmake in src.glob("*/CMakeLists.txt"):
        folder = cmake.parent.name
        text = re.sub(r"#.*", "", cmake.read_text(encoding="utf-8"))
        for name, body in LIBRARY.findall(text):
            sources = body.split("PUBLIC")[0].split()
            for source in sources:
                if source.endswith(".cpp") and "$" not in source:
                    owner[f"{folder}/{source}"] = name
                    owner[f"{folder}/{source[:-4]}.hpp"] = name
    return owner


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src").resolve()
    owner = libraries(src)
    tk_headers = {f for f, lib in owner.items() if lib == "vellumry_ui" and f.endswith(".hpp")}
    # Headers without a source of their own belong with the side their folder's model is on.
    tk_headers |= {"ui/context.hpp"}
    breaches = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        name = path.relative_to(src).as_posix()
        folder = name.split("/")[0]
        if folder not in LAYERS:
            breaches.append(f"{name}: the folder {folder} has no place in the layers")
            continue
        library = owner.get(name, "")
        text = path.read_text(encoding="utf-8")
        if not name.startswith("platform/windows/") and WINDOWS_ONLY.search(text):
            breaches.append(f"{name}: knows Windows, which only platform/windows/ may")
        below_core = name in BELOW_CORE or name.endswith("/system.cpp") and folder == "platform"
        for included in INCLUDE.findall(text):
            target = included.split("/")[0]
            if target not in LAYERS:
                continue
            if below_core and included not in BELOW_CORE:
                breaches.append(f"{name}: below core, includes {included}")
            if included in BELOW_CORE:
                continue
            if LAYERS.index(target) > LAYERS.index(folder):
                breaches.append(f"{name}: includes {included}, from the layer above ({target} over {folder})")
            if included in APPLICATION_HEADERS and name not in APPLICATION_FILES:
                breaches.append(f"{name}: includes the application's header {included}")
            if library and not TK_LIBRARIES.match(library) and included in tk_headers:
                breaches.append(f"{name}: part of the model library {library}, includes the Tk side's {included}")
    for breach in breaches:
        print(breach)
    if breaches:
        return 1
    print(f"layers hold: {len(LAYERS)} layers, {sum(1 for _ in src.rglob('*.?pp'))} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
