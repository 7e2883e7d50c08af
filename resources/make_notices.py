#!/usr/bin/env python3
"""Writes the agent's third-party notices (resource RCDATA 200).

One section per outside component that kestrava.exe contains, each holding
the licence text as Debian ships it for the package the component is built
from. Run it again when a package's copyright file changes:

    python3 resources/make_notices.py resources/notices.txt
"""

import sys

TITLE = "Kestrava third-party notices"
INTRO = ("Kestrava contains the following components. Each section holds the copyright and licence text "
         "that Debian ships for the package the component is built from.\n")

SECTIONS = [  # (heading, Debian package whose copyright file holds the licence)
    ("Zstandard (zstd)", "libzstd-dev"),
    ("stb single-file libraries", "libstb-dev"),
    ("libsodium", "libsodium23"),
    ("mingw-w64 runtime and winpthreads", "mingw-w64-common"),
    ("GCC runtime libraries (libgcc, libstdc++)", "gcc-mingw-w64-base"),
]


def underline(text, char):
    return text + "\n" + char * len(text) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "notices.txt"
    parts = [underline(TITLE, "="), "\n", INTRO]
    for heading, package in SECTIONS:
        with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as f:
            text = f.read().replace("\r\n", "\n").rstrip("\n") + "\n"
        parts += ["\n\n", underline(heading, "-"), f"(Debian package {package})\n\n", text]
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
