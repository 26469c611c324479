"""What a run leaves beside the video when a step fails or the run is
stopped: the earlier results as they were, the complete outputs of the
steps that finished, nothing half written, no program left running."""

import os
import signal
import subprocess
import time

import pytest

from dubtest import command, media, services, streams

EARLIER = b"result of an earlier run"
SRTS = ["talk.orijinal.srt", "talk.turkce.srt"]


def with_earlier(job, name):
    (job.work / name).write_bytes(EARLIER)
    return job.listing()


# (mode, runs that misbehave, how, exit status, standard error, result)
CASES = [
    (["--voice", "female"], ["amix=inputs=2"], "fail", 1,
     "HATA: ffmpeg dublaj başarısız: Error writing trailer of {part}: No space left on device\n", None),
    (["--voice", "female"], ["amix=inputs=2"], "truncate", 1,
     "HATA: ffmpeg dublaj başarısız: çıktı okunamıyor", None),
    (["--voice", "altyazi"], ["overlay", "mov_text"], "fail", 1,
     "   (yakılmış altyazı yapılamadı → yumuşak altyazıya düşülüyor)\n"
     "HATA: ffmpeg altyazı ekleme başarısız: Error writing trailer of {part}: No space left on device\n", None),
    # a lost subtitle track still leaves a dubbed video
    (["--voice", "female", "--burn"], ["mov_text"], "truncate", 0, "", ["video", "audio"]),
    # burned captions failing fall back to the track
    (["--voice", "altyazi"], ["overlay"], "truncate", 0,
     "   (yakılmış altyazı yapılamadı → yumuşak altyazıya düşülüyor)\n", ["video", "audio", "subtitle"]),
]


@pytest.mark.parametrize("args, when, do, rc, err, kinds", CASES)
def test_a_failing_step_leaves_the_earlier_result(job, talk, args, when, do, rc, err, kinds):
    video = job.video(talk[0])
    job.transcript(talk[1])
    name = "talk.altyazili.mp4" if "altyazi" in args else "talk.dublaj-female.mp4"
    before = with_earlier(job, name)
    pids = job.misbehave(when, do)
    res = job.run(video, *args)
    assert pids.exists(), "the step ran"
    assert res.rc == rc, res.err
    parts = [p for p in res.err.split() if "/." in p and ".part.mp4" in p]
    expected = err.format(part=parts[0].rstrip(":") if parts else "")
    assert res.err.startswith(expected) if not expected.endswith("\n") else res.err == expected
    assert "ffmpeg version" not in res.err
    assert job.listing() == sorted(set(before) | set(SRTS))
    if kinds is None:
        assert (job.work / name).read_bytes() == EARLIER
        assert res.lines[-1] != "Bitti."
    else:
        assert [s["codec_type"] for s in streams(job.work / name)] == kinds
        # what went to standard error reaches the dialog too
        assert res.result["warnings"] == [line.strip() for line in res.err.splitlines()]
    assert job.leftovers() == []


@pytest.fixture(scope="module")
def long_talk(media_dir):
    """Long enough that a run reading it at its own pace is surely caught."""
    path = media_dir / "long_talk.mp4"
    segs = media.talk(str(path), [(300, "Hello and welcome."), (2200, "See you soon.")],
                      duration=90, size="160x120", rate=10)
    return path, segs


def wait_for(cond, timeout, what):
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


@pytest.mark.parametrize("args, step", [(["--voice", "female"], "amix=inputs=2"),
                                        (["--voice", "altyazi"], "overlay")])
@pytest.mark.parametrize("how", ["SIGTERM", "Ctrl-C"])
def test_stopping_during_a_long_step(job, long_talk, args, step, how):
    video = job.video(long_talk[0])
    job.transcript(long_talk[1])
    name = "talk.altyazili.mp4" if "altyazi" in args else "talk.dublaj-female.mp4"
    before = with_earlier(job, name)
    pids = job.misbehave([step], "slow")
    p = subprocess.Popen(command(video, *args), cwd=job.work, env=job.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    try:
        # the step is under way once its hidden output is there
        wait_for(lambda: pids.exists() and any(n.startswith(".") and n.endswith(".part.mp4")
                                               for n in job.listing()), 120, "the step did not start")
        stopped = time.monotonic()
        if how == "SIGTERM":  # the application's stop: to the pipeline alone
            p.send_signal(signal.SIGTERM)
        else:  # a terminal's Ctrl-C: to the pipeline and its programs
            os.killpg(p.pid, signal.SIGINT)
        out, err = p.communicate(timeout=60)
        took = time.monotonic() - stopped
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    assert (p.returncode, err) == (1, "HATA: Durduruldu.\n")
    assert took < 45, took  # the step had more than a minute to go
    assert all(gone(int(pid)) for pid in pids.read_text().split())
    assert job.listing() == sorted(set(before) | set(SRTS))
    assert (job.work / name).read_bytes() == EARLIER
    assert job.leftovers() == []


def test_stopping_while_segments_wait_for_the_speech_service(job, talk):
    """Every segment being voiced at once waits on a service that never
    answers: a stop ends them all at once, not after their time limits."""
    video = job.video(talk[0])
    job.transcript(talk[1])
    job.el_key_file.write_text(services.ELEVEN_KEY)
    with services.Silent() as silent:
        job.env["ELEVENLABS_BASE_URL"] = silent.base_url
        job.env["KAVRINVIDEO_NET_TIME_LIMIT"] = "600"  # no request ends by itself meanwhile
        p = subprocess.Popen(command(video), cwd=job.work, env=job.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        try:
            assert silent.wait_for(lambda s: s.accepted >= 1, 120), "no request reached the service"
            stopped = time.monotonic()
            p.send_signal(signal.SIGTERM)
            out, err = p.communicate(timeout=60)
            took = time.monotonic() - stopped
        finally:
            p.kill()
        assert (p.returncode, err) == (1, "HATA: Durduruldu.\n")
        assert took < 60, took
        # every request was dropped: its curl has ended
        assert silent.wait_for(lambda s: s.closed == s.accepted, 10)
    assert job.listing() == sorted(["talk.mp4"] + SRTS)
    assert job.leftovers() == []


def test_a_folder_that_cannot_be_written_is_found_first(job, talk):
    video = job.video(talk[0])
    job.transcript(talk[1])
    job.spy(("whisper-cli", "ffmpeg"))
    if os.geteuid() == 0:  # root writes anywhere a mode allows nothing
        locked = subprocess.run(["chattr", "+i", str(job.work)], capture_output=True).returncode == 0
        unlock = ["chattr", "-i", str(job.work)]
    else:
        job.work.chmod(0o555)
        locked, unlock = True, ["chmod", "755", str(job.work)]
    if not locked:
        pytest.skip("cannot make a folder unwritable here")
    try:
        res = job.run(video)
    finally:
        subprocess.run(unlock, check=True)
    assert (res.rc, res.out) == (1, "")
    assert res.err == "HATA: Videonun klasörüne yazılamıyor: %s (%s)\n" % (
        job.work, "Operation not permitted" if os.geteuid() == 0 else "Permission denied")
    assert job.calls() == [] and job.listing() == ["talk.mp4"]


def test_captions_drawn_when_the_first_python3_lacks_pillow(job, talk):
    video = job.video(talk[0])
    job.transcript(talk[1])
    folder = job.root / "bare"
    folder.mkdir()
    log = job.root / "bare.log"
    bare = folder / "python3"  # a Python without the system's packages, so without Pillow
    bare.write_text('#!/bin/sh\necho "$@" >> %s\nexec /usr/bin/python3 -S "$@"\n' % log)
    bare.chmod(0o755)
    job.env["PATH"] = str(folder) + ":" + job.env["PATH"]
    res = job.run(video, "--voice", "altyazi")
    assert res.rc == 0 and res.err == ""
    assert log.read_text().count("kavrindub.caption_render") == 1  # tried first, then the pipeline's own
    assert [s["codec_type"] for s in streams(job.work / "talk.altyazili.mp4")] == ["video", "audio"]
