"""Drives the real application under Xvfb through WebKitWebDriver.

The application is started by the driver (it is given our binary through
`webkitgtk:browserOptions`), wrapped by a small launcher that records the exit
status, so tests can check how the process ended.
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def app_binary():
    env = os.environ.get("KAVRINVIDEO_BIN")
    if env:
        return env
    return str(REPO / "build" / "kavrinvideo")


# ---- processes ------------------------------------------------------------------

def process_line(pid):
    """(command name, parent pid, state) of a process, or None once it is gone. The state is
    "Z" for a process that has ended and waits to be reaped, "T" for one held by SIGSTOP."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    name_end = stat.rindex(")")
    fields = stat[name_end + 2:].split()
    return stat[stat.index("(") + 1:name_end], int(fields[1]), fields[0]


def has_ended(pid):
    line = process_line(pid)
    return line is None or line[2] == "Z"


def descendants(pid):
    """Every process below `pid`, as {pid: command line}."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and (line := process_line(int(entry.name))) and line[2] != "Z":
            children.setdefault(line[1], []).append(int(entry.name))
    found, todo = {}, [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            try:
                found[child] = (Path(f"/proc/{child}/cmdline").read_bytes().replace(b"\0", b" ").decode())
            except OSError:
                continue
            todo.append(child)
    return found


def process_tree_rss(pid):
    """Resident memory of `pid` and every process below it, in bytes."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and (line := process_line(int(entry.name))):
            parents[int(entry.name)] = line[1]
    tree, todo = set(), [pid]
    while todo:
        p = todo.pop()
        tree.add(p)
        todo += [c for c, parent in parents.items() if parent == p and c not in tree]
    total = 0
    for p in tree:
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


class Selection:
    """An X selection ("clipboard" or "primary") read and offered with xclip, as a user's
    programs share text."""

    def __init__(self, env, name):
        self.env = env
        self.name = name
        self.owner = None

    def offer(self, text):
        """Owns the selection with `text` until `release()` or until another program takes it."""
        self.release()
        # -quiet keeps xclip in the foreground, so it ends with this object and not later.
        self.owner = subprocess.Popen(["xclip", "-quiet", "-selection", self.name, "-i"], env=self.env,
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.owner.stdin.write(text.encode())
        self.owner.stdin.close()

    def read(self):
        r = subprocess.run(["xclip", "-selection", self.name, "-o"], env=self.env, capture_output=True,
                           timeout=10)
        return r.stdout.decode(errors="replace") if r.returncode == 0 else None

    def release(self):
        if self.owner:
            self.owner.terminate()
            self.owner.wait(10)
            self.owner = None


def type_path_into_chooser(app, window, path, timeout=60):
    """Picks `path` in a GTK file chooser the way a user who pastes it would: there is no
    window manager under Xvfb, so the dialog is given the keyboard directly, the location
    field is opened (ctrl+L) and the path pasted into it from the clipboard (typed keys lose
    characters outside ASCII on a busy machine). The choice is confirmed only once the
    field reads back as the path: selecting all its text puts that text into the primary
    selection, which is read until it is the path; a paste that never lands is tried again."""
    path = str(path)
    clipboard, primary = Selection(app.env, "clipboard"), Selection(app.env, "primary")
    deadline = time.time() + timeout
    try:
        clipboard.offer(path)
        while primary.read() != path:
            assert time.time() < deadline, f"the chooser's location field never held {path!r}"
            primary.offer("")  # no earlier selection can pass for the field's text
            app.xdotool("windowfocus", "--sync", window)
            app.xdotool("key", "ctrl+l", "ctrl+a", "ctrl+v")
            # The paste lands when the clipboard's owner has answered; select again until it has.
            attempt_ends = min(deadline, time.time() + 5)
            while time.time() < attempt_ends:
                app.xdotool("key", "ctrl+a")
                if primary.read() == path:
                    break
                time.sleep(0.1)
        # GTK's location field now and then takes a Return for its completion and leaves the
        # dialog open: confirm until the dialog has gone.
        while window_shown(app, window):
            assert time.time() < deadline, "the chooser never took the path"
            app.xdotool("windowfocus", "--sync", window)
            app.xdotool("key", "Return")
            attempt_ends = min(deadline, time.time() + 3)
            while time.time() < attempt_ends and window_shown(app, window):
                time.sleep(0.1)
    finally:
        clipboard.release()
        primary.release()


def window_shown(app, window):
    r = subprocess.run(["xwininfo", "-id", str(window)], env=app.env, capture_output=True, text=True, timeout=10)
    return r.returncode == 0 and "IsViewable" in r.stdout


class Xvfb:
    """A private X display for the whole test session."""

    def __init__(self, size="1600x1000x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class WebDriverError(Exception):
    pass


class App:
    """One running application with a WebDriver session on its window."""

    def __init__(self, display, home, extra_env=None, bus_address=None, args=(), fd_limit=None):
        self.home = Path(home)
        self.workdir = Path(tempfile.mkdtemp(prefix="kvapp_"))
        self.status_file = self.workdir / "exit-status"
        self.launcher = self.workdir / "launch.sh"
        self.launcher.write_text(
            "#!/bin/sh\n"
            + (f"ulimit -n {fd_limit}\n" if fd_limit else "")
            + f"\"{app_binary()}\" \"$@\" &\n"
            f"echo $! > \"{self.workdir}/pid\"\n"
            "wait $!\n"
            f"echo $? > \"{self.status_file}\"\n")
        self.launcher.chmod(0o755)
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "HOME": str(self.home),
            "KAVRINVIDEO_AUTOMATION": "1",
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.workdir),
            "GTK_USE_PORTAL": "0",
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        if bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        else:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update(extra_env or {})
        self.env = env
        self.port = free_port()
        self.log = open(self.workdir / "driver.log", "wb")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        self._wait_driver()
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(self.launcher), "args": [str(a) for a in args]}}}}
        reply = self._request("POST", "/session", caps, timeout=60)
        self.session = reply["sessionId"]
        self.wait_for("return typeof S !== 'undefined' && document.readyState === 'complete'", timeout=30)

    # --- transport -------------------------------------------------------
    def _wait_driver(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                self._request("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            raise WebDriverError(payload.get("value", payload))
        return payload.get("value")

    def _session(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    # --- page ------------------------------------------------------------
    def js(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args, timeout=60):
        """Runs `script` whose last argument is the done callback."""
        self._session("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)},
                             timeout=timeout + 10)

    def await_js(self, expression, *args, timeout=60):
        """Evaluates a promise-valued expression; returns {ok, value} or {ok: False, error}."""
        script = ("const done = arguments[arguments.length - 1];"
                  "Promise.resolve().then(() => (" + expression + "))"
                  ".then(v => done({ok: true, value: v === undefined ? null : v}),"
                  " e => done({ok: false, error: String(e)}));")
        return self.js_async(script, *args, timeout=timeout)

    def wait_for(self, script, timeout=20, *args):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = self.js(script, *args)
                if last:
                    return last
            except WebDriverError as e:
                last = e
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for: {script} (last: {last})")

    def navigate(self, url):
        return self._session("POST", "/url", {"url": url})

    def url(self):
        return self._session("GET", "/url")

    def title(self):
        return self._session("GET", "/title")

    def window_handles(self):
        return self._session("GET", "/window/handles")

    def find(self, css):
        v = self._session("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(v.values()))

    def click(self, css):
        return self._session("POST", f"/element/{self.find(css)}/click", {})

    def send_keys(self, css, text):
        return self._session("POST", f"/element/{self.find(css)}/value", {"text": text})

    def close_window(self):
        try:
            return self._session("DELETE", "/window")
        except WebDriverError:
            return None

    def pid(self):
        """The application's process (the driver starts it through the launcher)."""
        return int((self.workdir / "pid").read_text())

    def exit_status(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.status_file.exists() and self.status_file.read_text().strip():
                return int(self.status_file.read_text())
            time.sleep(0.1)
        return None

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)

    def visible_windows(self, name="KavrinVideo"):
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$").stdout.split()
        return out

    def screenshot(self, path):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", self.env["DISPLAY"],
                        "-frames:v", "1", str(path)], env=self.env, check=False, timeout=30)

    def quit(self):
        try:
            self._request("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        try:
            os.killpg(self.driver.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.driver.pid, signal.SIGKILL)
        pid_file = self.workdir / "pid"
        if pid_file.exists():
            try:
                os.kill(int(pid_file.read_text()), signal.SIGKILL)
            except (ValueError, ProcessLookupError):
                pass
        self.log.close()
        shutil.rmtree(self.workdir, ignore_errors=True)
