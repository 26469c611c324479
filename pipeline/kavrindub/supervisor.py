"""The outside programs running for this process, and work spread over
every processor: a stop (SIGINT, SIGTERM) ends them all at once instead
of leaving them to write on."""

import os
import signal
from concurrent.futures import ThreadPoolExecutor

from . import messages, settings


class Stopped(BaseException):
    """The run was asked to stop (SIGINT, SIGTERM)."""


class _Children:
    def __init__(self):
        self.live = set()
        self.halted = False
        self.by_signal = False

    def halt(self):
        # Runs inside the signal handler too: no locks, a snapshot under the GIL.
        self.halted = True
        for p in list(self.live):
            try:
                p.kill()
            except OSError:
                pass  # it has ended meanwhile

    def resume(self):
        if not self.by_signal:
            self.halted = False


CHILDREN = _Children()


def _on_signal(signum, frame):
    # No exception here: the program that runs is ended, and the step that
    # waited for it raises Stopped where its files are known.
    CHILDREN.by_signal = True
    CHILDREN.halt()


def stop_on_signals():
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, _on_signal)


def _stop_here(signum, frame):
    raise Stopped()


def stop_at_once():
    """For work that runs no outside program and whose files are sound at
    any point (a part file is only ever a start of its target): a stop
    ends it at once, also while it waits on the network."""
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, _stop_here)


def check_stop():
    if CHILDREN.halted:
        raise Stopped()


def workers():
    if settings.VOICE_WORKERS:
        return settings.VOICE_WORKERS
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def in_order(fn, items):
    """`fn` over `items` on every processor at once.

    Results, warnings and the first failure come out in the order of
    `items`, as if they had been done one after the other; a failure or a
    stop ends the work still running.
    """
    items = list(items)
    count = min(workers(), len(items))
    if count <= 1:
        return [fn(item) for item in items]
    pool = ThreadPoolExecutor(count, thread_name_prefix="kvdub")
    finished = False
    try:
        futures = [pool.submit(messages.held_back, fn, item) for item in items]
        results = []
        for f in futures:
            value, lines, failure = f.result()
            for line in lines:
                messages.warn(line)
            if failure is not None:
                messages.die(failure)
            results.append(value)
        finished = True
        return results
    finally:
        if not finished:
            CHILDREN.halt()
        pool.shutdown(wait=True, cancel_futures=True)
        if not finished:
            CHILDREN.resume()
