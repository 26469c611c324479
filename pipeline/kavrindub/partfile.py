"""A file that becomes another one whole or not at all: written under a
hidden name beside its target (".<stem>-<8 hex digits>.part"), held under an
exclusive lock for as long as it is open, so that two processes never write
it at once, and renamed onto the target only once its content is known
good."""

import fcntl
import hashlib
import os
import secrets

CHUNK = 1 << 20


class Busy(Exception):
    """Another process holds the part file."""


def _same_file(fd, path):
    try:
        held, named = os.fstat(fd), os.lstat(path)
    except OSError:
        return False
    return (held.st_dev, held.st_ino) == (named.st_dev, named.st_ino)


class PartFile:
    def __init__(self, path, fd):
        self.path = path
        self.fd = fd

    @classmethod
    def open_resumable(cls, path):
        """The part file under a fixed name, created when missing, with what
        an earlier run left in it.  Busy when another process holds it."""
        for _ in range(3):
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                os.close(fd)
                raise Busy() from None
            except BaseException:
                os.close(fd)
                raise
            # The holder before us may have renamed or removed it while we
            # waited: only the file still under the name is ours to go on with.
            if _same_file(fd, path):
                os.lseek(fd, 0, os.SEEK_END)
                return cls(path, fd)
            os.close(fd)
        raise Busy()

    @classmethod
    def create(cls, folder, stem):
        """A new part file under a name of its own."""
        for _ in range(16):
            path = os.path.join(folder, ".%s-%s.part" % (stem, secrets.token_hex(4)))
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                             0o644)
            except FileExistsError:
                continue
            fcntl.flock(fd, fcntl.LOCK_EX)  # nobody else knows the name yet
            return cls(path, fd)
        raise FileExistsError(path)

    @property
    def size(self):
        return os.fstat(self.fd).st_size

    def hash_so_far(self):
        """A SHA-1 of what the file holds, ready to take what comes next."""
        digest = hashlib.sha1()
        buf = bytearray(CHUNK)
        with open(self.fd, "rb", buffering=0, closefd=False) as f:
            f.seek(0)
            while True:
                n = f.readinto(buf)
                if not n:
                    break
                digest.update(memoryview(buf)[:n])
        os.lseek(self.fd, 0, os.SEEK_END)
        return digest

    def restart(self):
        os.ftruncate(self.fd, 0)
        os.lseek(self.fd, 0, os.SEEK_SET)

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def install(self, target):
        """Puts the file in place under `target`: on the disk first, so that a
        power cut never leaves a cut file under the target's name."""
        os.fsync(self.fd)
        os.replace(self.path, target)
        self.close()  # the lock goes only once the part's name has gone

    def discard(self):
        if self.fd is not None and _same_file(self.fd, self.path):
            try:
                os.unlink(self.path)
            except OSError:
                pass
        self.close()

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
