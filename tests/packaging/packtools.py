"""What the packaging tests share: the application's identifier, the
install step and a look at a file tree."""
import os
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
APP_ID = "app.kavrinvideo.desktop"


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, **kwargs)


def install(build_dir, destdir, prefix):
    """`cmake --install` under DESTDIR; returns the installed prefix."""
    run("cmake", "--install", build_dir, "--prefix", prefix, env=dict(os.environ, DESTDIR=str(destdir)))
    return Path(str(destdir) + prefix)


def files_under(root):
    return {p.relative_to(root).as_posix(): p for p in root.rglob("*") if p.is_file()}
