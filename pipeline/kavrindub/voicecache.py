"""Voiced lines kept between runs, so that the voice run after a review, or
a line measured again, asks no engine for what it has already said.

A clip is found by a hash of the engine, its voice and settings, and the
text.  Entries are written under a part name and renamed into place, so a
reader never sees half a clip; the folder is kept under a size bound by
removing the least recently used entries."""

import hashlib
import json
import os
import secrets
import shutil

from . import settings
from .files import remove


def folder():
    base = os.environ.get("XDG_CACHE_HOME") or ""
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "kavrinvideo", "voices")


def key(identity, text):
    blob = json.dumps([identity, text], ensure_ascii=False, sort_keys=True)
    return hashlib.sha256(blob.encode("utf-8")).hexdigest()


def entry(name):
    return os.path.join(folder(), name)


def fetch(k, out):
    """The clip stored under `k` copied to `out`; False when there is none."""
    src = entry(k + ".wav")
    try:
        shutil.copyfile(src, out)
        os.utime(src)  # used again: the last to go
    except OSError:
        remove(out)
        return False
    return True


def put(src, name):
    """`src` copied into the cache as `name`; the path, or None when the
    cache cannot be written (that costs time on a later run, nothing else)."""
    d = folder()
    part = os.path.join(d, ".%s.%s.part" % (name, secrets.token_hex(4)))
    try:
        os.makedirs(d, mode=0o700, exist_ok=True)
        shutil.copyfile(src, part)
        target = os.path.join(d, name)
        os.replace(part, target)
        return target
    except OSError:
        remove(part)
        return None


def store(k, clip):
    put(clip, k + ".wav")


def prune(limit=None):
    """Removes the least recently used entries (part files of runs that
    were ended included) until the folder holds at most `limit` bytes."""
    limit = settings.VOICE_CACHE_BYTES if limit is None else limit
    try:
        names = os.listdir(folder())
    except OSError:
        return
    found = []
    for name in names:
        try:
            st = os.stat(entry(name))
        except OSError:
            continue  # removed meanwhile
        found.append((st.st_mtime, name, st.st_size))
    total = sum(size for _, _, size in found)
    for _, name, size in sorted(found):
        if total <= limit:
            break
        remove(entry(name))
        total -= size
