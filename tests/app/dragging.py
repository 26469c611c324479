"""Drags from another program onto the application's window, with the pointer, as a
user drags a file out of a file manager or text out of an editor.

The source is kv_drag_source, a small window of its own that says on its standard
output when the drop target has asked for the drag's data ("sent"), whether the
target under the pointer accepts the drop ("action copy", "action none") and when
the drag has ended ("finished"): each step waits for those, or for what the page
shows, not for time to pass.
"""
import os
import queue
import subprocess
import threading
import time

from appdriver import REPO

DRAG_SOURCE = os.environ.get("KV_DRAG_SOURCE", str(REPO / "build" / "kv_drag_source"))
SOURCE_AT = (1350, 100)  # where the source window is put; the application's window is at the top left
ON_WINDOW = (400, 300)  # a point on the stage of the application's window


class DragSource:
    def __init__(self, app, *what):
        self.app = app
        self.proc = subprocess.Popen([DRAG_SOURCE, *map(str, what), *map(str, SOURCE_AT)], env=app.env,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.sent = False  # the target has asked for the data
        self.action = "none"  # what the target under the pointer last said it would do
        threading.Thread(target=self._pump, daemon=True).start()
        self.expect("ready")

    def _pump(self):
        for line in self.proc.stdout:
            line = line.strip()
            if line == "sent":
                self.sent = True
            elif line.startswith("action "):
                self.action = line.split()[1]
            self.lines.put(line)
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


def hold_until(app, at, arrived, what, timeout=20):
    """Keeps the pointer moving by a pixel about `at` until `arrived()`. The drag protocol
    tells the target of a new position only once it has answered the last one, and a move
    made while it was busy is not sent again: the pointer has to move once more."""
    deadline = time.time() + timeout
    k = 0
    while not arrived():
        assert time.time() < deadline, f"the drag never {what}"
        k += 1
        app.xdotool("mousemove", str(at[0] + k % 2), str(at[1]))
        time.sleep(0.05)


def page_shows(app, script):
    return lambda: bool(app.js(script))


def drag(app, what, to, end="drop", until=None):
    """Drags `what` (a path, or ("--text", TEXT)) from its own window to the screen point `to`,
    and holds it there, button down, until the target has asked for the drag's data and the
    page script `until` (when given) returns true. Then `end`: "drop" releases once the target
    accepts the drop there, "release" releases there whether or not the target accepts
    (a drop the window may refuse), "escape" cancels the drag with the Escape key over the window,
    "away" takes the pointer back to the source and releases it there. Returns when the drag
    has ended, with the wall-clock time at which the button was released."""
    source = DragSource(app, *(what if isinstance(what, tuple) else (what,)))
    grab = (SOURCE_AT[0] + 100, SOURCE_AT[1] + 60)
    try:
        app.xdotool("mousemove", str(grab[0]), str(grab[1]))
        app.xdotool("mousedown", "1")
        move_in_steps(app, grab, to)
        hold_until(app, to, lambda: source.sent, "reached the window")
        if until:
            hold_until(app, to, page_shows(app, until), f"made the page show: {until}")
        if end == "drop":
            # Released before the target has accepted at this point, the drag would end
            # without a drop.
            hold_until(app, to, lambda: source.action == "copy", "was accepted")
        elif end == "escape":
            app.xdotool("key", "Escape")
        elif end == "away":
            move_in_steps(app, to, grab)
        released = time.time()
        app.xdotool("mouseup", "1")
        source.expect("finished")
        return released
    finally:
        source.close()
