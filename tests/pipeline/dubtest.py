"""Shared fixtures and helpers for the dubbing pipeline tests.

The pipeline runs as the shell runs it: /usr/bin/python3 -u <pipeline>
with the shell's fixed PATH, behind which only the whisper-cli stand-in is
put first.  The pipeline is the built zip application when KV_DUB_PYZ
names it (the build's test run sets it), else the source package folder.
ffmpeg, ffprobe, curl, espeak-ng and Pillow are the real ones; the two web
services are local stand-ins on 127.0.0.1.  Tests of single steps import
the package's modules from the source folder.
"""

import json
import os
import shutil
import subprocess
import sys
import types
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
PIPELINE = REPO / "pipeline"
PACKAGE = PIPELINE / "kavrindub"
DUB = Path(os.environ["KV_DUB_PYZ"]) if os.environ.get("KV_DUB_PYZ") else PACKAGE
FIXTURES = REPO / "tests" / "fixtures"
STAND_IN_BIN = FIXTURES / "bin"
SHELL_PATH = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"
PYTHON = "/usr/bin/python3"
RUN_PATH = str(STAND_IN_BIN) + ":" + SHELL_PATH

sys.path.insert(0, str(FIXTURES))
sys.path.insert(0, str(PIPELINE))
import media  # noqa: E402
import services  # noqa: E402
from kavrindub import (captions, caption_render, cues, download, driver, files,  # noqa: E402
                       keys, media as pmedia, messages, mixing, models, programs, settings,
                       speech, srt, supervisor, transcription, translation, voicecache, web)

ANTHROPIC_KEY = services.ANTHROPIC_KEY
ELEVEN_KEY = services.ELEVEN_KEY

TALK_PHRASES = [
    (500, "Hello and welcome to this short video."),
    (3400, "Today we look at a simple idea."),
    (6300, "Thank you and see you soon."),
]

# Records every call of the wrapped program and then becomes it.
SPY = r'''#!/usr/bin/python3
import json, os, sys
REAL = %(real)r
LOG = %(log)r
try:
    st, null = os.fstat(0), os.stat("/dev/null")
    stdin = "null" if (st.st_rdev, st.st_ino) == (null.st_rdev, null.st_ino) else "other"
except OSError:
    stdin = "closed"
with open(LOG, "a", encoding="utf-8") as f:
    f.write(json.dumps({"prog": os.path.basename(sys.argv[0]), "argv": sys.argv[1:],
                        "stdin": stdin}) + "\n")
os.execv(REAL, [REAL] + sys.argv[1:])
'''


PIPE = types.SimpleNamespace(
    captions=captions, caption_render=caption_render, cues=cues, download=download, driver=driver,
    files=files, keys=keys, models=models, media=pmedia, messages=messages, mixing=mixing, programs=programs, settings=settings,
    speech=speech, srt=srt, supervisor=supervisor, transcription=transcription,
    translation=translation, voicecache=voicecache, web=web)


@pytest.fixture(scope="session")
def pipe():
    """The pipeline's modules, imported from the source folder."""
    return PIPE


@pytest.fixture(scope="session")
def stand_ins():
    with services.StandIns() as s:
        yield s


@pytest.fixture
def svc(stand_ins):
    stand_ins.reset()
    yield stand_ins
    stand_ins.reset()


@pytest.fixture(scope="session")
def media_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("media")


@pytest.fixture(scope="session")
def talk(media_dir):
    """A 320x240 talk of three English phrases over a tone bed."""
    path = media_dir / "talk.mp4"
    segs = media.talk(str(path), TALK_PHRASES)
    return path, segs


@pytest.fixture(scope="session")
def silent_video(media_dir):
    path = media_dir / "silent.mp4"
    media.silent(str(path))
    return path


RESULT_MARK = '{"result":'


@dataclass
class Result:
    """One run: its exit status, its output, its progress lines and, when
    its last line is the result line, that line read."""
    rc: int
    out: str
    err: str

    def __post_init__(self):
        lines = self.out.splitlines()
        self.result = None
        if lines and lines[-1].startswith(RESULT_MARK):
            self.result = json.loads(lines.pop())["result"]
        assert not any(line.startswith(RESULT_MARK) for line in lines), "the result line comes last"
        self.lines = lines


class Job:
    """One sandbox for running the pipeline: its own home, temporary folder
    and working folder, the service stand-ins and an optional spy on every
    outside program."""

    def __init__(self, root, svc):
        self.root = root
        self.svc = svc
        self.home = root / "home"
        self.tmp = root / "tmp"
        self.work = root / "work"
        for d in (self.home / ".kavrinvideo" / "models", self.tmp, self.work):
            d.mkdir(parents=True)
        self.model_file = self.home / ".kavrinvideo" / "models" / "ggml-base.bin"
        self.model_file.write_bytes(b"ggml stand-in model")
        self.key_file = self.home / ".kavrinvideo" / "anthropic_key"
        self.key_file.write_text(ANTHROPIC_KEY + "\n")
        self.el_key_file = self.home / ".kavrinvideo" / "elevenlabs_key"
        self.whisper_log = root / "whisper.log"
        self.spy_log = root / "spy.log"
        self.spy_dir = None
        self.env = {
            "PATH": RUN_PATH,
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "ANTHROPIC_BASE_URL": svc.anthropic_base_url,
            "ELEVENLABS_BASE_URL": svc.elevenlabs_base_url,
            "KV_WHISPER_LOG": str(self.whisper_log),
        }

    def video(self, src, name="talk.mp4"):
        dst = self.work / name
        shutil.copyfile(src, dst)
        return dst

    def transcript(self, segs):
        path = self.root / "transcript.json"
        media.write_transcript(str(path), segs)
        self.env["KV_WHISPER_TRANSCRIPT"] = str(path)

    def spy(self, programs=("ffmpeg", "ffprobe", "curl", "espeak-ng", "whisper-cli", "python3")):
        self.spy_dir = self.root / "spy"
        self.spy_dir.mkdir()
        search = RUN_PATH
        for prog in programs:
            real = shutil.which(prog, path=search)
            assert real, prog
            wrapper = self.spy_dir / prog
            wrapper.write_text(SPY % {"real": real, "log": str(self.spy_log)})
            wrapper.chmod(0o755)
        self.env["PATH"] = str(self.spy_dir) + ":" + self.env["PATH"]

    def misbehave(self, when, do):
        """ffmpeg runs whose arguments hold one of `when` misbehave as `do`
        says (see fixtures/ffmpeg_wrapper.py); returns the file that
        collects their process ids."""
        folder = self.root / "wrapped"
        folder.mkdir(exist_ok=True)
        wrapper = folder / "ffmpeg"
        if not wrapper.exists():
            wrapper.symlink_to(FIXTURES / "ffmpeg_wrapper.py")
        pids = self.root / "misbehaved.pids"
        self.env.update({"KV_FFMPEG_REAL": shutil.which("ffmpeg", path=SHELL_PATH),
                         "KV_FFMPEG_WHEN": "|".join(when), "KV_FFMPEG_DO": do,
                         "KV_FFMPEG_PIDS": str(pids),
                         "PATH": str(folder) + ":" + self.env["PATH"]})
        return pids

    def listing(self):
        return sorted(p.name for p in self.work.iterdir())

    def calls(self, prog=None):
        if not self.spy_log.exists():
            return []
        rows = [json.loads(line) for line in self.spy_log.read_text().splitlines()]
        return [r for r in rows if prog is None or r["prog"] == prog]

    def whisper_calls(self):
        if not self.whisper_log.exists():
            return []
        return [json.loads(line) for line in self.whisper_log.read_text().splitlines()]

    def run(self, *args, stdin=subprocess.DEVNULL, input=None, env=None, timeout=300):
        full_env = dict(self.env, **(env or {}))
        kw = {"input": input} if input is not None else {"stdin": stdin}
        p = subprocess.run(command(*args), cwd=self.work,
                           env=full_env, capture_output=True, text=True,
                           timeout=timeout, **kw)
        return Result(p.returncode, p.stdout, p.stderr)

    def leftovers(self):
        # libpulse (pulled in by espeak-ng) keeps a runtime folder of its own
        return sorted(p.name for p in self.tmp.iterdir() if not p.name.startswith("pulse-"))


def command(*args):
    """The pipeline's command line as the shell starts it."""
    return [PYTHON, "-u", str(DUB), *map(str, args)]


@pytest.fixture
def job(tmp_path, svc):
    return Job(tmp_path, svc)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "quiet", "-of", "json", "-show_format",
                          "-show_streams", str(path)], capture_output=True, text=True).stdout
    return json.loads(out)


def streams(path, kind=None):
    return [s for s in probe(path).get("streams", []) if kind is None or s["codec_type"] == kind]


def hidden_part_of(path, target):
    """Whether `path` is a hidden name in the folder of `target`, with its extension."""
    path, target = Path(path), Path(target)
    return (path.parent == target.parent and path.name.startswith(".")
            and path.suffix == target.suffix and path.name != target.name)


def duration(path):
    return float(probe(path)["format"]["duration"])
