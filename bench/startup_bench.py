#!/usr/bin/env python3
"""Cold start under Xvfb: KavrinVideo until its page is interactive (S defined,
first paint done), beside the bare web view (MiniBrowser on about:blank) until
its window is on screen, both measured in this run.

    /usr/bin/python3 bench/startup_bench.py [runs]
"""
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "app"))
from appdriver import Xvfb, app_binary  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def wait_window(env, name, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                             capture_output=True, text=True).stdout.split()
        if out:
            return True
        time.sleep(0.01)
    return False


def kavrin_once(env):
    t0 = time.monotonic()
    p = subprocess.Popen([app_binary()], env=dict(env, KAVRINVIDEO_TRACE_STARTUP="1"),
                         stderr=subprocess.PIPE, text=True)
    visible = None
    wait_window(env, "^KavrinVideo$")
    visible = (time.monotonic() - t0) * 1000
    interactive = None
    for line in p.stderr:
        if "page interactive after" in line:
            interactive = float(line.split("after")[1].split("ms")[0])
            break
    p.kill()
    p.wait()
    return visible, interactive


def minibrowser_once(env):
    t0 = time.monotonic()
    p = subprocess.Popen([MINIBROWSER, "about:blank"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    wait_window(env, "MiniBrowser|about:blank|Blank")
    ms = (time.monotonic() - t0) * 1000
    p.kill()
    p.wait()
    return ms


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    x = Xvfb()
    env = dict(os.environ, DISPLAY=x.display, NO_AT_BRIDGE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    try:
        kv_visible, kv_ready, mb = [], [], []
        for _ in range(runs):
            v, r = kavrin_once(env)
            kv_visible.append(v)
            kv_ready.append(r)
            mb.append(minibrowser_once(env))
        med = statistics.median
        print(f"runs: {runs}")
        print(f"MiniBrowser (about:blank) window visible: median {med(mb):.0f} ms")
        print(f"KavrinVideo window visible:               median {med(kv_visible):.0f} ms "
              f"({med(kv_visible) / med(mb):.2f}x MiniBrowser)")
        print(f"KavrinVideo page interactive:             median {med(kv_ready):.0f} ms "
              f"({med(kv_ready) / med(mb):.2f}x MiniBrowser's window)")
    finally:
        x.stop()


if __name__ == "__main__":
    main()
