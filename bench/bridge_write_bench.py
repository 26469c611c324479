#!/usr/bin/env python3
"""Writes a Blob from the page into Downloads through the host bridge and sets it
beside `cp` of a file of the same size, with the shell process's peak memory.

    /usr/bin/python3 bench/bridge_write_bench.py [MiB]     (default 512)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "app"))
from appdriver import App, Xvfb  # noqa: E402


def status_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 512
    size = mib * 1024 * 1024
    work = Path(tempfile.mkdtemp(prefix="kvbench_"))
    home = work / "home"
    (home / "Downloads").mkdir(parents=True)
    x = Xvfb()
    app = App(x.display, home)
    try:
        pid = int((app.workdir / "pid").read_text())
        # The Blob is made in the page first, so only the write is timed.
        app.await_js(f"(window.__blob = new Blob([new Uint8Array({size}).fill(7)]), true)", timeout=120)
        rss_before = status_kib(pid, "VmRSS")
        hwm_before = status_kib(pid, "VmHWM")
        r = app.await_js("""(async () => {
            const t0 = performance.now();
            await hostBridge.files.write('bench.bin', window.__blob, {base: 'downloads'});
            return performance.now() - t0;
        })()""", timeout=600)
        assert r["ok"], r
        bridge_ms = r["value"]
        hwm_after = status_kib(pid, "VmHWM")
        written = home / "Downloads" / "bench.bin"
        assert written.stat().st_size == size

        src = work / "src.bin"
        with open(src, "wb") as f:
            f.write(b"\7" * size)
        os.sync()
        t0 = time.monotonic()
        subprocess.run(["cp", str(src), str(work / "copy.bin")], check=True)
        cp_ms = (time.monotonic() - t0) * 1000

        print(f"size: {mib} MiB")
        print(f"cp:             {cp_ms:8.0f} ms")
        print(f"bridge write:   {bridge_ms:8.0f} ms  ({bridge_ms / cp_ms:.2f}x cp; goal <= 3x)")
        print(f"shell memory:   RSS before {rss_before // 1024} MiB, peak before {hwm_before // 1024} MiB, "
              f"peak after {hwm_after // 1024} MiB; growth of the peak over RSS before: "
              f"{(hwm_after - rss_before) // 1024} MiB (goal < 64 MiB)")
    finally:
        app.quit()
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
