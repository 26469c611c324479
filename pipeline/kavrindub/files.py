"""The files a run writes: results beside the video under hidden part
names, renamed into place only once checked, and its own temporary files.
A run that fails or is stopped leaves earlier results as they were."""

import os
import secrets
import tempfile

from .messages import die


def fresh(suffix, prefix="kv_"):
    """A fresh unused name in the temporary folder.

    Programs are judged by the file they leave behind, so the name must
    not exist before the program runs.
    """
    fd, path = tempfile.mkstemp(prefix=prefix, suffix=suffix)
    os.close(fd)
    os.unlink(path)
    return path


def remove(*paths):
    for p in paths:
        try:
            os.remove(p)
        except OSError:
            pass  # gone already, or a folder or a file we may not remove: nothing of ours to lose


def _name_max(folder):
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        return 255


def _path_max(folder):
    try:
        return os.pathconf(folder, "PC_PATH_MAX")
    except (OSError, ValueError):
        return 4096


def check_names(paths):
    """Every name a run will write must fit its folder's limits: found
    before any work, not after minutes of transcription."""
    for path in paths:
        folder, name = os.path.split(path)
        size, most = len(os.fsencode(name)), _name_max(folder or ".")
        if size > most:
            die("Dosya adı çok uzun: %s (%d bayt; bu klasörde en çok %d)" % (path, size, most))
        size, most = len(os.fsencode(path)), _path_max(folder or ".")
        if size >= most:
            die("Dosya yolu çok uzun: %s (%d bayt; en çok %d)" % (path, size, most - 1))


def _cut(name, size):
    """`name` cut to at most `size` bytes, never inside a UTF-8 character."""
    raw = os.fsencode(name)
    if len(raw) <= size:
        return name
    while size > 0 and raw[size] & 0xC0 == 0x80:
        size -= 1
    return os.fsdecode(raw[:size])


def part_of(target):
    """A hidden, unused name beside `target`: a result is written there and
    renamed into place once complete, so `target` is never half written
    (same folder, so the rename is never a copy).  The extension stays, as
    ffmpeg picks the format by it.  The stem is cut as far as needed for
    the part name to fit wherever `target` fits."""
    folder, name = os.path.split(target)
    stem, ext = os.path.splitext(name)
    mark = ".%s.part%s" % (secrets.token_hex(4), ext)
    room = _name_max(folder or ".") - 1 - len(os.fsencode(mark))
    return os.path.join(folder, "." + _cut(stem, max(0, room)) + mark)


def install(part, target):
    try:
        os.replace(part, target)
    except OSError as e:
        remove(part)
        die("%s yerine konamadı: %s" % (target, e.strerror or e))


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def write_output(path, text):
    part = part_of(path)
    try:
        write_text(part, text)
        install(part, path)
    except OSError as e:
        die("Dosya yazılamadı: %s (%s)" % (path, e.strerror or e))
    finally:
        remove(part)
