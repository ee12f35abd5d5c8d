#!/usr/bin/env python3
"""Lists the shared libraries a built program needs that the backend never links.

Usage: check_needed.py BINARY...

Each binary's NEEDED entries (readelf -d) are compared with the libraries of the desktop alone:
the image decoder (gdk-pixbuf), the bus library (libsystemd), Tk, Tcl and X11. Every such entry
is printed as "BINARY: needs LIBRARY". Exit status 0 when no binary needs one, 1 otherwise.
"""
import os
import re
import subprocess
import sys

REFUSED = re.compile(r"^lib(gdk_pixbuf|systemd|tk|tcl|X11)[-.0-9]")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]")


def needed(binary):
    out = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True, text=True).stdout
    return NEEDED.findall(out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    found = []
    for binary in sys.argv[1:]:
        found += [f"{os.path.basename(binary)}: needs {lib}" for lib in needed(binary) if REFUSED.match(lib)]
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} library(ies) of the desktop needed ({len(sys.argv) - 1} programs checked)")
        return 1
    print(f"no library of the desktop needed ({len(sys.argv) - 1} programs checked)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
