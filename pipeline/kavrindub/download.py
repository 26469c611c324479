"""Streaming a model file from its host into a part file: taken up with a
range request where an earlier attempt left off (a stop, a lost
connection, a restart), hashed as it arrives, a progress line a few times
a second."""

import hashlib
import http.client
import json
import os
import queue
import re
import threading
import time
import urllib.error
import urllib.request
from collections import deque

from . import settings
from .messages import die, progress

CHUNK = 1 << 20
MB = 1000 * 1000


class LostConnection(Exception):
    """The host stopped sending before the end; what came is kept."""


class WriteFailed(Exception):
    """The part file took no more bytes (a full disk, a size limit)."""

    def __init__(self, error):
        super().__init__(error)
        self.error = error


def base_url():
    return (os.environ.get(settings.MODEL_BASE_URL_VAR) or settings.MODEL_DEFAULT_BASE).rstrip("/")


def model_url(name):
    return "%s/ggml-%s.bin" % (base_url(), name)


def megabytes(size):
    return "%.1f MB" % (size / MB)


class Meter:
    """Progress lines: bytes done of the total, the rate over the last few
    seconds and the seconds left at that rate (null while unknown)."""

    def __init__(self, name, total, clock=time.monotonic):
        self.name = name
        self.total = total
        self.clock = clock
        self.shown = None  # no line yet

    def restart(self, done):
        """The first line, once the host has answered, or after it began anew."""
        self.samples = deque([(self.clock(), done)])
        self.tell(done, force=True)

    def tell(self, done, force=False):
        now = self.clock()
        if not force and now - self.shown < settings.MODEL_PROGRESS_EVERY:
            return
        self.shown = now
        self.last = done
        samples = self.samples
        samples.append((now, done))
        while len(samples) > 2 and now - samples[1][0] >= settings.MODEL_RATE_WINDOW:
            samples.popleft()
        then, done_then = samples[0]
        rate = (done - done_then) / (now - then) if now > then else 0.0
        eta = round((self.total - done) / rate) if rate > 0 else None
        progress(json.dumps({"progress": {"model": self.name, "done": done, "total": self.total,
                                          "rate": round(rate), "eta": eta}}))

    def finish(self, done):
        if self.shown is None:
            self.restart(done)
        elif self.last != done:
            self.tell(done, force=True)


_CONTENT_RANGE = re.compile(r"bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$")


def _range_of(reply):
    """(first byte, whole size or None) of a partial answer."""
    m = _CONTENT_RANGE.match(reply.headers.get("Content-Range") or "")
    if not m:
        return None, None
    return int(m.group(1)), None if m.group(3) == "*" else int(m.group(3))


def _length_of(reply):
    try:
        return int(reply.headers.get("Content-Length"))
    except (TypeError, ValueError):
        return None


def _unreachable(model, url, error):
    reason = getattr(error, "reason", None) or error
    why = getattr(reason, "strerror", None) or str(reason)
    die("Model sunucusuna bağlanılamadı (%s): %s. İnternet bağlantısını denetleyin." % (why, url))


def _http_failure(model, url, code, reason):
    if code == 404:
        die("%s modeli sunucuda bulunamadı (HTTP 404): %s" % (model.name, url))
    die("Model sunucusu hata verdi (HTTP %d %s): %s" % (code, reason or "", url))


def _open(url, offset):
    headers = {"User-Agent": "KavrinVideo", "Accept-Encoding": "identity"}
    if offset:
        headers["Range"] = "bytes=%d-" % offset
    return urllib.request.urlopen(urllib.request.Request(url, headers=headers),
                                  timeout=settings.MODEL_NET_LIMIT)


class Sink:
    """Where the arriving bytes go: written to the part file on one thread
    and hashed on another, each piece in order, while the next one is
    received.  Only a few pieces wait at a time, so memory stays flat."""

    WAITING = 4

    def __init__(self, part, digest):
        self.part = part
        self.digest = digest
        self.done = part.size  # bytes written and hashed
        self.failure = None    # the write's OSError, once one failed
        self._to_write = queue.Queue(self.WAITING)
        self._to_hash = queue.Queue(self.WAITING)
        for stage in (self._writer, self._hasher):
            threading.Thread(target=stage, daemon=True).start()

    def put(self, data):
        self._to_write.put(data)

    def _writer(self):
        while True:
            data = self._to_write.get()
            if self.failure is None:
                try:
                    self.part.write(data)
                except OSError as e:
                    self.failure = e
            self._to_hash.put(None if self.failure else data)
            self._to_write.task_done()

    def _hasher(self):
        while True:
            data = self._to_hash.get()
            if data is not None:
                self.digest.update(data)
                self.done += len(data)
            self._to_hash.task_done()

    def settle(self):
        """Waits until every piece handed over is written and hashed."""
        self._to_write.join()
        self._to_hash.join()
        if self.failure is not None:
            raise WriteFailed(self.failure)

    def restart(self):
        self.settle()
        self.part.restart()
        self.digest = hashlib.sha1()
        self.done = 0


def _copy(reply, sink, size, meter):
    received = sink.done
    try:
        while received < size and sink.failure is None:
            # What has arrived, up to a chunk: a slow line still shows progress,
            # and a stop loses nothing that came.
            try:
                data = reply.read1(min(CHUNK, size - received))
            except (http.client.HTTPException, OSError) as e:
                raise LostConnection(str(e) or type(e).__name__) from None
            if not data:
                break
            sink.put(data)
            received += len(data)
            meter.tell(received)
    finally:
        sink.settle()
    if sink.done < size:
        raise LostConnection("bağlantı dosyanın sonundan önce kapandı")


def _attempt(url, sink, model, meter, first):
    """One request for the rest of the file."""
    offset = sink.done
    try:
        reply = _open(url, offset)
    except urllib.error.HTTPError as e:
        e.close()
        if e.code == 416:
            die("Sunucudaki %s dosyası beklenenden kısa: ilk %s sonrası yok (HTTP 416): %s"
                % (model.name, megabytes(offset), url))
        _http_failure(model, url, e.code, e.reason)
    except (urllib.error.URLError, http.client.HTTPException, OSError) as e:
        if first:
            _unreachable(model, url, e)
        raise LostConnection(str(getattr(e, "reason", e))) from None
    with reply:
        if reply.status == 206 and offset:
            start, total = _range_of(reply)
            if start != offset:
                die("Model sunucusu istenen yerden göndermedi (%s): %s"
                    % (reply.headers.get("Content-Range"), url))
        elif reply.status == 200:
            total = _length_of(reply)
        else:
            die("Model sunucusu beklenmedik bir yanıt verdi (HTTP %d): %s" % (reply.status, url))
        if total is not None and total != model.size:
            die("Sunucudaki %s dosyası beklenen boyutta değil: %d bayt, beklenen %d bayt (%s)"
                % (model.name, total, model.size, url))
        if reply.status == 200 and offset:
            # The host ignores ranges: what we have is thrown away, the file comes whole.
            sink.restart()
            meter.restart(0)
        elif meter.shown is None:
            meter.restart(offset)
        _copy(reply, sink, model.size, meter)


def fetch(model, part, digest):
    """Fills `part`, which holds a start of the model's file already hashed
    into `digest`, up to the model's size.  Returns the file's digest."""
    url = model_url(model.name)
    meter = Meter(model.name, model.size)
    sink = Sink(part, digest)
    idle = 0
    first = True
    while sink.done < model.size:
        before = sink.done
        try:
            _attempt(url, sink, model, meter, first)
        except LostConnection as e:
            idle = 0 if sink.done > before else idle + 1
            if idle >= settings.MODEL_RETRIES:
                die("%s modelinin indirilmesi yarıda kaldı: bağlantı koptu (%s). İnen %s / %s saklandı; "
                    "yeniden indirilince kaldığı yerden sürer." % (model.name, e, megabytes(sink.done),
                                                                  megabytes(model.size)))
            time.sleep(0.5 * idle)
        first = False
    meter.finish(sink.done)
    return sink.digest
