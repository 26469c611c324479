"""The speech recognition models in the user's models folder: the table of
the official files, what is installed, and new files put there only once
checked, whether downloaded from the model host or imported from a file the
user already has."""

import errno
import hashlib
import json
import os
import re
import stat
import struct
from dataclasses import dataclass

from . import download, keys, settings
from .messages import answer, die, shown_path
from .partfile import CHUNK, Busy, PartFile
from .transcription import model_path


@dataclass(frozen=True)
class Model:
    name: str
    size: int  # bytes
    sha1: str  # lower-case hex


# The official ggml files: the sizes their host serves and the SHA-1 that
# whisper.cpp's models README gives for them.  The one place they are named.
OFFICIAL = (
    Model("base", 147951465, "465707469ff3a37a2b9b8d8f89f2f99de7299dac"),
    Model("small", 487601967, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"),
)

_NAME = re.compile(r"[a-z0-9][a-z0-9._-]{0,63}\Z")
_SHA1 = re.compile(r"[0-9a-f]{40}\Z")


def _test_entries(path):
    try:
        with open(path, encoding="utf-8") as f:
            raw = json.load(f)
    except (OSError, ValueError) as e:
        die("Test model tablosu okunamadı: %s (%s)" % (path, e))
    if not isinstance(raw, dict):
        die("Test model tablosu bir JSON nesnesi olmalı: " + path)
    official = {m.name for m in OFFICIAL}
    entries = []
    for name, spec in raw.items():
        if name in official:
            die("Test model tablosu resmî bir modeli değiştiremez: " + name)
        size = spec.get("size") if isinstance(spec, dict) else None
        sha1 = spec.get("sha1") if isinstance(spec, dict) else None
        if not (_NAME.match(name) and type(size) is int and size > 0
                and isinstance(sha1, str) and _SHA1.match(sha1)):
            die("Test model tablosunda geçersiz kayıt: " + name)
        entries.append(Model(name, size, sha1))
    return entries


def table():
    """Every model offered, the official ones first."""
    path = os.environ.get(settings.TEST_MODEL_TABLE_VAR)
    return list(OFFICIAL) + (_test_entries(path) if path else [])


def known(name):
    models = table()
    for m in models:
        if m.name == name:
            return m
    die("Bilinmeyen model: %s (bilinenler: %s)" % (name, ", ".join(m.name for m in models)))


def resumable_part(model):
    # A fixed name, so that a download stopped or cut off is taken up again,
    # by this run or the next: the part stays until it is complete.  Named
    # after the file it is becoming (its SHA-1's first digits), so that a
    # part of an older version of a model is never continued with a newer one.
    return os.path.join(settings.MODELS_DIR, ".ggml-%s-%s.part" % (model.name, model.sha1[:8]))


def _regular_size(path):
    try:
        st = os.lstat(path)
    except OSError:
        return None
    return st.st_size if stat.S_ISREG(st.st_mode) else None


def _installed(path):
    return os.path.isfile(path)


def status():
    rows = []
    for m in table():
        path = model_path(m.name)
        installed = _installed(path)
        partial = 0 if installed else min(_regular_size(resumable_part(m)) or 0, m.size)
        rows.append({"name": m.name, "size": m.size, "installed": installed,
                     "partial": partial, "path": shown_path(path)})
    answer(models=rows, keys=keys.saved(), folder=shown_path(settings.MODELS_DIR))


# -- the models folder

def _make_folder():
    for folder, mode in ((settings.KV_DIR, 0o700), (settings.MODELS_DIR, 0o755)):
        try:
            os.makedirs(folder, mode=mode, exist_ok=True)
        except OSError as e:
            die("Modeller klasörü oluşturulamadı: %s (%s)" % (folder, e.strerror or e))


def _check_room(needed):
    try:
        st = os.statvfs(settings.MODELS_DIR)
    except OSError:
        return  # the write itself will tell
    free = st.f_bavail * st.f_frsize
    if free < needed:
        die("Diskte yeterli yer yok: %s gerekli, %s boş (%s)."
            % (download.megabytes(needed), download.megabytes(free), settings.MODELS_DIR))


def _write_failure(e, kept):
    folder = settings.MODELS_DIR
    tail = " İnen kısım saklandı; indirme yeniden başlatılınca kaldığı yerden sürer." if kept else ""
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        die("Diskte yer kalmadı: %s.%s" % (folder, tail))
    die("Model dosyası yazılamadı: %s (%s).%s" % (folder, e.strerror or e, tail))


def _open_part(opener):
    try:
        return opener()
    except OSError as e:
        die("Modeller klasörüne yazılamıyor: %s (%s)" % (settings.MODELS_DIR, e.strerror or e))


def _done(model, path, **more):
    answer(model=model.name, path=shown_path(path), size=os.path.getsize(path), **more)


# -- download

def download_model(name):
    model = known(name)
    target = model_path(model.name)
    if _installed(target):
        _done(model, target, verified=None)
        return
    _make_folder()
    try:
        part = _open_part(lambda: PartFile.open_resumable(resumable_part(model)))
    except Busy:
        die("%s modeli şu anda zaten indiriliyor." % model.name)
    try:
        if _installed(target):  # the download before ours has just finished it
            _done(model, target, verified=None)
            return
        if part.size > model.size:
            part.restart()
        digest = part.hash_so_far()
        _check_room(model.size - part.size)
        try:
            digest = download.fetch(model, part, digest)
        except download.WriteFailed as w:
            _write_failure(w.error, kept=True)
        if digest.hexdigest() != model.sha1:
            part.discard()
            die("İndirilen %s modeli doğrulanamadı (SHA-1 %s, beklenen %s); dosya silindi. "
                "Yeniden indirmeyi deneyin." % (model.name, digest.hexdigest(), model.sha1))
        try:
            part.install(target)
        except OSError as e:
            _write_failure(e, kept=True)
    finally:
        if part.fd is not None and part.size == 0:
            part.discard()  # nothing came: nothing to take up later
        part.close()
    _done(model, target, verified=True)


# -- import

_GGML_MAGIC = struct.pack("<I", 0x67676D6C)


class _Short(Exception):
    pass


def _ints(f, count):
    raw = f.read(4 * count)
    if len(raw) < 4 * count:
        raise _Short()
    return struct.unpack("<%di" % count, raw)


def ggml_problem(f):
    """What is wrong with the start of a whisper model file in the ggml
    format (its magic, its sizes, mel filters and vocabulary), or None."""
    try:
        if f.read(4) != _GGML_MAGIC:
            return "ggml imzası yok"
        hp = _ints(f, 11)
        n_vocab, n_mels, ftype = hp[0], hp[9], hp[10]
        if not all(0 < v <= 1 << 20 for v in hp[:10]) or ftype < 0:
            return "başlıktaki boyutlar geçersiz"
        n_mel, n_fft = _ints(f, 2)
        if n_mel != n_mels or not 0 < n_fft <= 1 << 16:
            return "mel süzgeçleri geçersiz"
        f.seek(4 * n_mel * n_fft, os.SEEK_CUR)
        (words,) = _ints(f, 1)
        if not 0 < words <= n_vocab:
            return "sözcük listesi geçersiz"
        for _ in range(words):
            (length,) = _ints(f, 1)
            if not 0 <= length <= 1024:
                return "sözcük listesi geçersiz"
            if len(f.read(length)) < length:
                raise _Short()
    except _Short:
        return "dosya başlığın ortasında bitiyor"
    return None


def _copy_in(src, part):
    digest = hashlib.sha1()
    buf = bytearray(CHUNK)
    view = memoryview(buf)
    while True:
        try:
            n = src.readinto(buf)
        except OSError as e:
            die("Model dosyası okunamadı: %s (%s)" % (src.name, e.strerror or e))
        if not n:
            return digest
        try:
            part.write(view[:n])
        except OSError as e:
            _write_failure(e, kept=False)
        digest.update(view[:n])


def import_model(path, name):
    model = known(name)
    target = model_path(model.name)
    path = os.path.abspath(os.path.expanduser(path))
    try:
        src = open(path, "rb")
    except OSError as e:
        die("Model dosyası açılamadı: %s (%s)" % (path, e.strerror or e))
    with src:
        if not stat.S_ISREG(os.fstat(src.fileno()).st_mode):
            die("Model dosyası düzenli bir dosya değil: " + path)
        problem = ggml_problem(src)
        if problem:
            die("Bu bir Whisper model dosyası (ggml) değil: %s (%s)" % (path, problem))
        src.seek(0)
        size = os.fstat(src.fileno()).st_size
        _make_folder()
        _check_room(size)
        part = _open_part(lambda: PartFile.create(settings.MODELS_DIR, "ggml-" + model.name))
        try:
            found = _copy_in(src, part).hexdigest()
            other = [m.name for m in table() if m.sha1 == found and m.name != model.name]
            if other:
                die("Bu dosya %s modeli; %s olarak eklenemez." % (other[0], model.name))
            verified = found == model.sha1
            if not verified and size == model.size:
                # the official file's size with other bytes: a damaged copy
                die("Dosya bozuk: boyutu resmî %s modelininki ama SHA-1 tutmuyor (%s)."
                    % (model.name, found))
            try:
                part.install(target)
            except OSError as e:
                _write_failure(e, kept=False)
        finally:
            part.discard()
    _done(model, target, verified=verified)
