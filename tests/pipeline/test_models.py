"""Speech models from the pipeline's settings tasks: status, a download from
the model host stand-in on 127.0.0.1 (ranges, cut connections, faults), and
import of a file the user has.  The pipeline runs as the shell runs it; the
stand-in host serves whisper.cpp's test model under a name that a test-only
table expects."""

import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

from dubtest import FIXTURES, SHELL_PATH, command

sys.path.insert(0, str(FIXTURES))
from model_host import ModelHost  # noqa: E402

TINY = FIXTURES / "media" / "for-tests-ggml-tiny.bin"
TINY_BYTES = TINY.read_bytes()
NAME = "for-tests-tiny"
URL_PATH = "/ggml-%s.bin" % NAME
CUT = 300000  # a byte inside the vocabulary: past the header, well before the end


def tiny_table():
    return {NAME: {"size": len(TINY_BYTES), "sha1": hashlib.sha1(TINY_BYTES).hexdigest()}}


def unprivileged():
    """A prefix that runs a program without the superuser's way past file
    modes, so that a folder without write permission refuses it too."""
    return ["setpriv", "--bounding-set=-all", "--inh-caps=-all"] if os.geteuid() == 0 else []


class Home:
    """A user's home for the settings tasks, and their runs."""

    def __init__(self, root, host):
        self.root = root
        self.home = root / "home"
        self.home.mkdir()
        self.kv = self.home / ".kavrinvideo"
        self.models = self.kv / "models"
        table = root / "table.json"
        table.write_text(json.dumps(tiny_table()))
        self.env = {"PATH": SHELL_PATH, "HOME": str(self.home), "TMPDIR": str(root),
                    "KAVRINVIDEO_TEST_MODEL_TABLE": str(table),
                    "KAVRINVIDEO_MODEL_BASE_URL": host.base_url}

    def run(self, *args, prefix=(), env=None):
        p = subprocess.run([*prefix, *command(*args)], env=dict(self.env, **(env or {})),
                           capture_output=True, text=True, timeout=300)
        return Run(p.returncode, p.stdout, p.stderr)

    def start(self, *args):
        return subprocess.Popen(command(*args), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def model_files(self):
        """Every ggml file in the models folder, hidden or not."""
        if not self.models.exists():
            return []
        return sorted(p.name for p in self.models.iterdir() if "ggml-" in p.name)

    def parts(self):
        return [self.models / n for n in self.model_files() if n.endswith(".part")]

    def installed(self, name=NAME):
        return self.models / ("ggml-%s.bin" % name)


class Run:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err
        lines = [json.loads(line) for line in out.splitlines()]
        assert all(len(obj) == 1 for obj in lines), out
        self.progress = [obj["progress"] for obj in lines if "progress" in obj]
        results = [obj["result"] for obj in lines if "result" in obj]
        assert len(results) <= 1 and ("result" in lines[-1] if results else True), out
        self.result = results[0] if results else None

    def failed_with(self, *fragments):
        assert self.rc == 1 and self.result is None, (self.rc, self.out, self.err)
        assert self.err.startswith("HATA: "), self.err
        for f in fragments:
            assert f in self.err, (f, self.err)
        return True


@pytest.fixture(scope="module")
def host_server():
    with ModelHost() as host:
        yield host


@pytest.fixture
def host(host_server):
    host_server.files.clear()
    host_server.clear_faults()
    host_server.held.clear()
    host_server._release.clear()
    host_server.requests.clear()
    host_server.serve(URL_PATH, TINY)
    yield host_server
    host_server.release()


@pytest.fixture
def user(tmp_path, host):
    return Home(tmp_path, host)


def check_progress(lines, total, start=0):
    assert lines, "no progress line"
    done = [p["done"] for p in lines]
    assert done == sorted(done) and done[0] >= start and done[-1] == total
    for p in lines:
        assert p["total"] == total and p["model"] == NAME
        assert isinstance(p["rate"], int) and p["rate"] >= 0
        assert p["eta"] is None or (isinstance(p["eta"], int) and p["eta"] >= 0)


def test_first_run_status_download_and_status_again(user, host):
    first = user.run("--model-status")
    assert first.rc == 0, first.err
    assert [(m["name"], m["installed"], m["partial"]) for m in first.result["models"]] == [
        ("base", False, 0), ("small", False, 0), (NAME, False, 0)]
    sizes = {m["name"]: m["size"] for m in first.result["models"]}
    assert sizes[NAME] == len(TINY_BYTES)
    assert sizes["base"] > 100_000_000 and sizes["small"] > sizes["base"]
    assert first.result["keys"] == {"anthropic": False, "elevenlabs": False}
    assert not user.kv.exists()  # a question creates nothing

    got = user.run("--download-model", NAME)
    assert got.rc == 0, got.err
    assert got.result == {"model": NAME, "path": str(user.installed()), "size": len(TINY_BYTES),
                          "verified": True}
    assert user.installed().read_bytes() == TINY_BYTES
    assert user.model_files() == ["ggml-%s.bin" % NAME]  # no part left
    assert user.kv.stat().st_mode & 0o777 == 0o700
    check_progress(got.progress, len(TINY_BYTES))
    assert host.requests == [(URL_PATH, None)]

    again = user.run("--model-status")
    row = [m for m in again.result["models"] if m["name"] == NAME][0]
    assert row["installed"] and row["path"] == str(user.installed())
    # Installed already: answered without asking the host.
    assert user.run("--download-model", NAME).result["verified"] is None
    assert len(host.requests) == 1


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]


def serve_bytes(host, tmp_path, data, path=URL_PATH):
    f = tmp_path / ("served-%d.bin" % len(host.files))
    f.write_bytes(data)
    host.serve(path, f)


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


def seed_part(user, data):
    """The part file an earlier run left with `data` in it."""
    user.models.mkdir(parents=True, exist_ok=True)
    part = user.models / (".ggml-%s-%s.part" % (NAME, tiny_table()[NAME]["sha1"][:8]))
    part.write_bytes(data)
    return part


# (setup(user, host, tmp_path) -> run kwargs, fragments of the message, bytes of the part kept)
FAULTS = {
    "wrong hash": (lambda u, h, t: serve_bytes(h, t, flipped(TINY_BYTES, len(TINY_BYTES) - 7)),
                   ["doğrulanamadı", "SHA-1", "dosya silindi"], None),
    "file of another size": (lambda u, h, t: serve_bytes(h, t, TINY_BYTES[:-1000]),
                             ["beklenen boyutta değil", "574451 bayt", "575451 bayt"], None),
    "cut at the same byte every time": (lambda u, h, t: h.fault(URL_PATH, cut_at=CUT),
                                        ["yarıda kaldı", "bağlantı koptu", "kaldığı yerden"], CUT),
    "a host whose file ends where the part does": (
        lambda u, h, t: (seed_part(u, TINY_BYTES[:CUT]), serve_bytes(h, t, TINY_BYTES[:CUT]))[-1],
        ["beklenenden kısa", "(HTTP 416)"], CUT),
    "404": (lambda u, h, t: h.fault(URL_PATH, status=404), ["bulunamadı (HTTP 404)", URL_PATH], None),
    "500": (lambda u, h, t: h.fault(URL_PATH, status=500), ["hata verdi (HTTP 500"], None),
    "no network": (lambda u, h, t: {"env": {"KAVRINVIDEO_MODEL_BASE_URL": closed_port_url()}},
                   ["bağlanılamadı", "İnternet bağlantısını"], None),
    "file size limit": (lambda u, h, t: {"prefix": ["prlimit", "--fsize=%d" % CUT]},
                        ["yazılamadı", "File too large", "kaldığı yerden"], CUT),
    "no write permission": (lambda u, h, t: (u.models.mkdir(parents=True), u.models.chmod(0o500),
                                             {"prefix": unprivileged()})[-1],
                            ["Modeller klasörüne yazılamıyor", "Permission denied"], None),
}


@pytest.mark.parametrize("fault", FAULTS)
def test_download_faults(user, host, tmp_path, fault):
    setup, fragments, kept = FAULTS[fault]
    kw = setup(user, host, tmp_path) or {}
    r = user.run("--download-model", NAME, **kw)
    assert r.failed_with(*fragments)
    assert not any(n.startswith("ggml-") for n in user.model_files())
    parts = user.parts()
    if kept is None:
        assert parts == []
    else:
        # what came stays for the next attempt, and is the file's start
        [part] = parts
        assert part.read_bytes() == TINY_BYTES[:kept]


@pytest.mark.parametrize("via_redirect", [False, True], ids=["direct", "redirected to a CDN"])
def test_cut_connection_is_taken_up_where_it_broke(user, host, via_redirect):
    served = URL_PATH
    if via_redirect:
        served = "/cdn/blob/" + NAME
        host.serve(served, TINY)
        host.fault(URL_PATH, redirect=served)
    host.fault(served, times=1, cut_at=CUT)
    r = user.run("--download-model", NAME)
    assert r.rc == 0, r.err
    assert user.installed().read_bytes() == TINY_BYTES
    assert [rq for rq in host.requests if rq[0] == served] == [(served, None), (served, "bytes=%d-" % CUT)]
    check_progress(r.progress, len(TINY_BYTES))


def test_restart_resumes_from_the_part_an_earlier_run_left(user, host):
    host.fault(URL_PATH, cut_at=CUT)
    assert user.run("--download-model", NAME).failed_with("yarıda kaldı")
    status = user.run("--model-status").result
    assert [m["partial"] for m in status["models"] if m["name"] == NAME] == [CUT]

    host.clear_faults()
    host.requests.clear()
    r = user.run("--download-model", NAME)
    assert r.rc == 0, r.err
    assert host.requests == [(URL_PATH, "bytes=%d-" % CUT)]
    assert user.installed().read_bytes() == TINY_BYTES
    check_progress(r.progress, len(TINY_BYTES), start=CUT)
    assert user.parts() == []


def test_a_host_that_ignores_ranges_sends_the_whole_file_again(user, host):
    host.fault(URL_PATH, cut_at=CUT)
    user.run("--download-model", NAME)
    host.fault(URL_PATH, ignore_range=True)
    r = user.run("--download-model", NAME)
    assert r.rc == 0, r.err
    assert user.installed().read_bytes() == TINY_BYTES
    assert r.progress[0]["done"] == 0  # begun anew, not added to what was there


def test_a_damaged_part_is_found_by_the_hash_removed_and_the_next_run_succeeds(user, host):
    seed_part(user, flipped(TINY_BYTES[:CUT], 100))  # what a disk error may leave
    assert user.run("--download-model", NAME).failed_with("doğrulanamadı")
    assert user.model_files() == []
    r = user.run("--download-model", NAME)
    assert r.rc == 0 and user.installed().read_bytes() == TINY_BYTES


def wait_until(predicate, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "gave up waiting: " + what
        time.sleep(0.05)


def test_stop_keeps_the_part_a_second_download_waits_its_turn_and_resume_finishes(user, host):
    host.fault(URL_PATH, times=1, hold_at=CUT)
    first = user.start("--download-model", NAME)
    try:
        assert host.held.wait(120)
        wait_until(lambda: [p.stat().st_size for p in user.parts()] == [CUT], "the part to hold the bytes sent")

        second = user.run("--download-model", NAME)
        assert second.failed_with("zaten indiriliyor")
        assert [p.stat().st_size for p in user.parts()] == [CUT]

        first.send_signal(signal.SIGTERM)
        out, err = first.communicate(timeout=120)
    finally:
        if first.poll() is None:
            first.kill()
            first.communicate()
    assert first.returncode == 1 and err == "HATA: Durduruldu.\n", err
    [part] = user.parts()
    assert part.read_bytes() == TINY_BYTES[:CUT]
    assert not user.installed().exists()

    host.release()
    host.requests.clear()
    r = user.run("--download-model", NAME)
    assert r.rc == 0, r.err
    assert host.requests == [(URL_PATH, "bytes=%d-" % CUT)]
    assert user.installed().read_bytes() == TINY_BYTES


def test_the_test_table_cannot_touch_the_official_models(user, host, tmp_path):
    table = tmp_path / "evil.json"
    table.write_text(json.dumps({"base": tiny_table()[NAME]}))
    r = user.run("--model-status", env={"KAVRINVIDEO_TEST_MODEL_TABLE": str(table)})
    assert r.failed_with("resmî bir modeli değiştiremez: base")
    # The test model served as the official base is refused for its size.
    host.serve("/ggml-base.bin", TINY)
    assert user.run("--download-model", "base").failed_with("beklenen boyutta değil")
    assert user.model_files() == []


def test_not_enough_room_is_found_before_any_byte(pipe, user, host, monkeypatch, capsys):
    models = pipe.models
    for name, value in user.env.items():
        monkeypatch.setenv(name, value)
    monkeypatch.setattr(pipe.settings, "KV_DIR", str(user.kv))
    monkeypatch.setattr(pipe.settings, "MODELS_DIR", str(user.models))

    class Full:
        f_bavail, f_frsize = 10, 4096
    monkeypatch.setattr(os, "statvfs", lambda path: Full())
    with pytest.raises(SystemExit):
        models.download_model(NAME)
    err = capsys.readouterr().err
    assert err.startswith("HATA: Diskte yeterli yer yok: 0.6 MB gerekli, 0.0 MB boş"), err
    assert host.requests == [] and user.model_files() == []


# name to import as, bytes of the file (None: missing), fragments of the failure or None
IMPORTS = {
    "the test model under its name": (NAME, TINY_BYTES, None),
    "not a model": (NAME, b"<html>captive portal</html>" * 100, ["ggml imzası yok"]),
    "cut in its header": (NAME, TINY_BYTES[:1000], ["başlığın ortasında bitiyor"]),
    "sizes out of bounds": (NAME, TINY_BYTES[:4] + b"\xff" * 44 + TINY_BYTES[48:], ["boyutlar geçersiz"]),
    "damaged, with the known size": (NAME, flipped(TINY_BYTES, 1000), ["Dosya bozuk"]),  # in a mel filter
    "the test model offered as base": ("base", TINY_BYTES, [NAME + " modeli; base olarak eklenemez"]),
    "a missing file": (NAME, None, ["açılamadı", "No such file"]),
    "an unknown model name": ("large", TINY_BYTES, ["Bilinmeyen model: large"]),
}


@pytest.mark.parametrize("case", IMPORTS)
def test_import(user, tmp_path, case):
    name, data, fragments = IMPORTS[case]
    src = tmp_path / "Downloads" / "my model.bin"
    src.parent.mkdir()
    if data is not None:
        src.write_bytes(data)
    r = user.run("--import-model", src, "--model", name)
    if fragments is None:
        assert r.rc == 0, r.err
        assert r.result == {"model": name, "path": str(user.installed(name)), "size": len(data),
                            "verified": True}
        assert user.model_files() == ["ggml-%s.bin" % name]
        assert user.installed(name).read_bytes() == data
    else:
        assert r.failed_with(*fragments)
        assert user.model_files() == []
    if data is not None:
        assert src.read_bytes() == data  # the user's file is left as it was


def test_import_of_an_unknown_but_well_formed_model_is_taken_unverified(user, tmp_path):
    # Another build of a model (say a smaller, quantised one) has no hash in
    # the table; its header still shows what it is.
    src = tmp_path / "ggml-base-q5.bin"
    src.write_bytes(TINY_BYTES + b"\0" * 64)
    r = user.run("--import-model", src, "--model", "base")
    assert r.rc == 0, r.err
    assert r.result["verified"] is False and r.result["model"] == "base"
    assert user.installed("base").read_bytes() == src.read_bytes()
    assert user.model_files() == ["ggml-base.bin"]


def test_import_needs_a_model_name(user, tmp_path):
    src = tmp_path / "m.bin"
    src.write_bytes(TINY_BYTES)
    assert user.run("--import-model", src).failed_with("Modelin adı verilmedi")


def test_progress_lines_are_few_and_tell_rate_and_time_left(pipe, capsys, monkeypatch):
    clock = [100.0]
    meter = pipe.download.Meter("m", 1000, clock=lambda: clock[0])
    monkeypatch.setattr(pipe.settings, "MODEL_RATE_WINDOW", 2.0)
    meter.restart(100)
    for step in range(1, 41):  # 40 chunks a tenth of a second apart, 10 bytes each
        clock[0] = 100.0 + step * 0.1
        meter.tell(100 + step * 10)
    meter.finish(500)
    lines = [json.loads(line)["progress"] for line in capsys.readouterr().out.splitlines()]
    every = pipe.settings.MODEL_PROGRESS_EVERY
    assert len(lines) <= 2 + 4.0 / every, lines  # the first, one per interval, and the last
    assert lines[0] == {"model": "m", "done": 100, "total": 1000, "rate": 0, "eta": None}
    # 100 bytes a second throughout: the rate over the window and the time left at it
    assert lines[-1] == {"model": "m", "done": 500, "total": 1000, "rate": 100, "eta": 5}
