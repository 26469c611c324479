"""Drags from another program onto the application's window, with the pointer, as a
user drags a file out of a file manager or text out of an editor.

The source is kv_drag_source, a small window of its own that says on its standard
output when the drop target has asked for the drag's data ("sent") and when the
drag has ended ("finished"): each step waits for those, not for time to pass.
"""
import os
import queue
import subprocess
import threading
import time

from appdriver import REPO

DRAG_SOURCE = os.environ.get("KV_DRAG_SOURCE", str(REPO / "build" / "kv_drag_source"))
SOURCE_AT = (1350, 100)  # where the source window is put; the application's window is at the top left


class DragSource:
    def __init__(self, app, *what):
        self.app = app
        self.proc = subprocess.Popen([DRAG_SOURCE, *map(str, what), *map(str, SOURCE_AT)], env=app.env,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        self.expect("ready")

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def expect(self, word, timeout=30):
        deadline = time.time() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                raise AssertionError(f"the drag source never said {word!r}")
            if line is None:
                raise AssertionError(f"the drag source ended before saying {word!r}")
            if line == word:
                return

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def move_in_steps(app, start, end, steps=20):
    # Steps as a hand moves: GTK starts a drag once the pointer has moved far
    # enough with the button down, and tells the target of each position.
    for k in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * k // steps
        y = start[1] + (end[1] - start[1]) * k // steps
        app.xdotool("mousemove", str(x), str(y))


def drag(app, what, to, end="drop", while_over=None):
    """Drags `what` (a path, or ("--text", TEXT)) from its own window to the screen point `to`.
    Once the window under `to` has asked for the drag's data, `while_over(app)` runs with the
    button still held; then `end`: "drop" releases there, "escape" cancels the drag with the
    Escape key over the window, "away" takes the pointer back to the source and releases it
    there. Returns when the drag has ended."""
    source = DragSource(app, *(what if isinstance(what, tuple) else (what,)))
    grab = (SOURCE_AT[0] + 100, SOURCE_AT[1] + 60)
    try:
        app.xdotool("mousemove", str(grab[0]), str(grab[1]))
        app.xdotool("mousedown", "1")
        move_in_steps(app, grab, to)
        try:
            source.expect("sent", timeout=20)
        except AssertionError:
            # Under load the last position can reach the target before it takes the
            # drag; a small move tells it again.
            app.xdotool("mousemove_relative", "--", "3", "3")
            source.expect("sent", timeout=20)
        if while_over:
            while_over(app)
        if end == "escape":
            app.xdotool("key", "Escape")
            app.xdotool("mouseup", "1")
        elif end == "away":
            move_in_steps(app, to, grab)
            app.xdotool("mouseup", "1")
        else:
            app.xdotool("mouseup", "1")
        source.expect("finished")
    finally:
        source.close()
