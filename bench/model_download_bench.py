#!/usr/bin/env python3
"""Downloads a model file through the pipeline's model download and sets it
beside curl fetching the same file from the same local server, in turns,
with the peak memory of each; then the peak memory of a download of a
file a tenth the size, to show that memory does not grow with the file.

    /usr/bin/python3 bench/model_download_bench.py [--mb 500] [--rounds 3] [--pyz build/generated/dub.pyz]

The server is the tests' model host stand-in (tests/fixtures/model_host.py)
in a process of its own; the file is random bytes.  The download's time
includes what a user waits for and curl does not do: the SHA-1 check and
putting the file safely on the disk (fsync) before it is renamed into place;
curl followed by sha1sum of its file is printed beside it for that reason.
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
HOST = REPO / "tests" / "fixtures" / "model_host.py"
PYTHON = "/usr/bin/python3"


MAKE_FILE = r"""
import hashlib, os, sys
path, size = sys.argv[1], int(sys.argv[2])
digest = hashlib.sha1()
with open(path, "wb") as f:
    left = size
    while left:
        piece = os.urandom(min(left, 1 << 20))
        f.write(piece)
        digest.update(piece)
        left -= len(piece)
print(digest.hexdigest())
"""


def make_file(path, size):
    # In a process of its own: a child's peak memory as the system counts it
    # starts from its parent's, which must stay small.
    return subprocess.run([PYTHON, "-c", MAKE_FILE, str(path), str(size)], check=True,
                          capture_output=True, text=True).stdout.strip()


def timed(args, env=None):
    """(seconds, peak resident memory in KiB) of one program run."""
    t0 = time.monotonic()
    p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - t0
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (args[0], err))
    return seconds, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=500)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pyz", default=str(REPO / "build" / "generated" / "dub.pyz"),
                    help="the pipeline (zip application or package folder)")
    a = ap.parse_args()
    pipeline = a.pyz if os.path.exists(a.pyz) else str(REPO / "pipeline" / "kavrindub")

    work = Path(tempfile.mkdtemp(prefix="kvbench_models_"))
    host = None
    try:
        big, small = a.mb * 1000 * 1000, a.mb * 100 * 1000
        files = {"bench-big": (work / "big.bin", big), "bench-small": (work / "small.bin", small)}
        table = {}
        for name, (path, size) in files.items():
            table[name] = {"size": size, "sha1": make_file(path, size)}
        (work / "table.json").write_text(json.dumps(table))

        port_file = work / "host.json"
        args = [PYTHON, str(HOST), "--port-file", str(port_file)]
        for name, (path, _) in files.items():
            args += ["--serve", "/ggml-%s.bin=%s" % (name, path)]
        host = subprocess.Popen(args)
        while not port_file.exists():
            if host.poll() is not None:
                sys.exit("the model host did not start")
            time.sleep(0.05)
        base = json.loads(port_file.read_text())["base_url"]

        home = work / "home"
        models = home / ".kavrinvideo" / "models"
        env = dict(os.environ, HOME=str(home), KAVRINVIDEO_MODEL_BASE_URL=base,
                   KAVRINVIDEO_TEST_MODEL_TABLE=str(work / "table.json"), PATH="/usr/bin:/bin")

        def ours(name):
            shutil.rmtree(home, ignore_errors=True)
            return timed([PYTHON, "-u", pipeline, "--download-model", name], env)

        def curl(name, verify=False):
            out = work / "curl.bin"
            try:
                seconds, peak = timed(["curl", "-s", "-f", "-o", str(out), "%s/ggml-%s.bin" % (base, name)])
                if verify:  # what the download does beyond fetching: the SHA-1 of what came
                    seconds += timed(["sha1sum", str(out)])[0]
                return seconds, peak
            finally:
                out.unlink(missing_ok=True)

        ours("bench-small")  # warms the page cache and the interpreter's files
        curl_runs, our_runs, verified_runs = [], [], []
        for _ in range(a.rounds):
            curl_runs.append(curl("bench-big"))
            our_runs.append(ours("bench-big"))
            verified_runs.append(curl("bench-big", verify=True))
            assert (models / "ggml-bench-big.bin").stat().st_size == big
        small_run = ours("bench-small")

        curl_s = statistics.median(s for s, _ in curl_runs)
        our_s = statistics.median(s for s, _ in our_runs)
        our_peak = max(m for _, m in our_runs)
        print("file: %d MB random bytes, %d rounds in turns (median)" % (a.mb, a.rounds))
        print("curl:            %7.2f s  %7.0f MB/s  peak %6.1f MiB"
              % (curl_s, big / 1e6 / curl_s, max(m for _, m in curl_runs) / 1024))
        print("model download:  %7.2f s  %7.0f MB/s  peak %6.1f MiB"
              % (our_s, big / 1e6 / our_s, our_peak / 1024))
        verified_s = statistics.median(s for s, _ in verified_runs)
        print("curl + sha1sum:  %7.2f s  %7.0f MB/s" % (verified_s, big / 1e6 / verified_s))
        print("rate against curl: %.2fx (target >= 0.90)" % (curl_s / our_s))
        print("rate against curl + sha1sum: %.2fx" % (verified_s / our_s))
        print("peak memory, %d MB file against %d MB file: %.2fx (flat: about 1)"
              % (a.mb, a.mb // 10, our_peak / small_run[1]))
        print("(peak memory counts from this benchmark's own, %.1f MiB)"
              % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))
    finally:
        if host:
            host.terminate()
            host.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
