#!/usr/bin/env python3
"""Joins the pipeline package into one Python zip application.

    python3 pipeline/build_pyz.py PACKAGE_FOLDER OUTPUT.pyz

The same sources give the same bytes: entries sorted, one fixed time and
mode, no compiled files, so the program that embeds it changes only when
the pipeline does.  `python3 OUTPUT.pyz …` runs the package's driver.
"""

import os
import sys
import zipfile

# The oldest time a zip entry can hold.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)

RUNNER = b"from kavrindub.driver import main\n\nmain()\n"


def entries(package):
    name = os.path.basename(os.path.normpath(package))
    for folder, dirs, names in os.walk(package):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for n in sorted(names):
            if n.endswith(".py"):
                path = os.path.join(folder, n)
                yield os.path.join(name, os.path.relpath(path, package)).replace(os.sep, "/"), path


def build(package, out):
    items = sorted(entries(package))
    part = out + ".part"
    with zipfile.ZipFile(part, "w") as z:
        def add(arcname, data):
            info = zipfile.ZipInfo(arcname, FIXED_TIME)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)

        add("__main__.py", RUNNER)
        for arcname, path in items:
            with open(path, "rb") as f:
                add(arcname, f.read())
    os.replace(part, out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: build_pyz.py PACKAGE_FOLDER OUTPUT.pyz")
    build(sys.argv[1], sys.argv[2])
