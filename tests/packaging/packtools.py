"""What the packaging tests share: the application's identifier, the
programs installed, the install step and a look at a file tree."""
import os
import platform
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
APP_ID = "app.kavrinvideo.desktop"

# The application's own program folder, which the dubbing job searches first.
PROGRAM_DIR = "lib/kavrinvideo"
# whisper.cpp's builds of whisper-cli: on x86-64 our whisper-cli starts one of
# two, the portable one or the one for processors with AVX2; elsewhere it is
# the only one.
WHISPER_BUILDS = (["whisper/whisper-cli-baseline", "whisper/whisper-cli-avx2"]
                  if platform.machine() == "x86_64" else ["whisper-cli"])
PROGRAMS = {"bin/kavrinvideo", f"{PROGRAM_DIR}/whisper-cli", *(f"{PROGRAM_DIR}/{b}" for b in WHISPER_BUILDS)}


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, **kwargs)


def install(build_dir, destdir, prefix):
    """`cmake --install` under DESTDIR; returns the installed prefix."""
    run("cmake", "--install", build_dir, "--prefix", prefix, env=dict(os.environ, DESTDIR=str(destdir)))
    return Path(str(destdir) + prefix)


def files_under(root):
    return {p.relative_to(root).as_posix(): p for p in root.rglob("*") if p.is_file()}
