"""The dubbing pipeline with the whisper-cli built with the application, on
real speech, and the stand-in held to what the real program does.

The model is whisper.cpp's test model: a valid file without useful weights,
so the real program hears nothing useful in real speech. The pipeline must
then end with its clear no-speech error (or, should it hear words, with a
result), never with another failure or a success without results.

The pipeline is run as a program, as the shell runs it (the one given by
the built zip application when the build names it, else the source package), with the
built whisper-cli first on PATH
(KV_WHISPER_CLI, else the default build folder's).
"""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from dubtest import ANTHROPIC_KEY, DUB, FIXTURES, PYTHON, REPO, SHELL_PATH, STAND_IN_BIN

PIPELINE = DUB
WHISPER = Path(os.environ.get("KV_WHISPER_CLI") or REPO / "build" / "lib" / "kavrinvideo" / "whisper-cli")
STAND_IN = STAND_IN_BIN / "whisper-cli"
SPEECH = FIXTURES / "media" / "jfk.wav"
TEST_MODEL = FIXTURES / "media" / "for-tests-ggml-tiny.bin"
LANGUAGE_LINE = re.compile(r"^whisper_full_with_state: auto-detected language: (\w+) \(p = \d\.\d+\)$",
                           re.MULTILINE)
NO_SPEECH = "HATA: Konuşma bulunamadı"

pytestmark = pytest.mark.skipif(not WHISPER.is_file(),
                                reason=f"whisper-cli has not been built ({WHISPER} is missing)")

# Stands first on the pipeline's PATH in place of whisper-cli: runs the real
# one, passes its output on, and records what the pipeline asked for and what
# the program did, including the files it made beside the output base (the
# pipeline deletes them once read).
RECORDER = r'''#!/usr/bin/python3
import json, os, subprocess, sys
REAL, LOG = %(real)r, %(log)r
args = sys.argv[1:]
p = subprocess.run([REAL] + args, stdin=subprocess.DEVNULL, capture_output=True)
made = {}
if "--output-file" in args:
    base = args[args.index("--output-file") + 1]
    folder = os.path.dirname(base) or "."
    for name in os.listdir(folder):
        if name.startswith(os.path.basename(base)):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                made[name[len(os.path.basename(base)):]] = f.read()
with open(LOG, "w", encoding="utf-8") as f:
    json.dump({"argv": args, "rc": p.returncode, "made": made,
               "stderr": p.stderr.decode("utf-8", "replace")}, f)
sys.stdout.buffer.write(p.stdout)
sys.stderr.buffer.write(p.stderr)
sys.exit(p.returncode)
'''


def srt_texts(srt):
    """The cue texts of an SRT file, in order."""
    return [" ".join(block.split("\n")[2:]).strip() for block in srt.strip().split("\n\n") if block.strip()]


@pytest.fixture(scope="module")
def real_run(tmp_path_factory, stand_ins):
    """One pipeline run on a video made from the speech, with the built
    whisper-cli; the translation service is the local stand-in, in case the
    program hears words."""
    root = tmp_path_factory.mktemp("real-recogniser")
    home, tmp, work, recorder_dir = (root / d for d in ("home", "tmp", "work", "recorder"))
    models = home / ".kavrinvideo" / "models"
    for d in (models, tmp, work, recorder_dir):
        d.mkdir(parents=True)
    shutil.copyfile(TEST_MODEL, models / "ggml-tiny.bin")
    (home / ".kavrinvideo" / "anthropic_key").write_text(ANTHROPIC_KEY + "\n")
    log = root / "whisper-run.json"
    recorder = recorder_dir / "whisper-cli"
    recorder.write_text(RECORDER % {"real": str(WHISPER), "log": str(log)})
    recorder.chmod(0o755)

    video = work / "speech.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x240:r=25",
                    "-i", str(SPEECH), "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", str(video)], check=True, stdin=subprocess.DEVNULL)

    stand_ins.reset()
    env = {"PATH": f"{recorder_dir}:{SHELL_PATH}", "HOME": str(home), "TMPDIR": str(tmp),
           "ANTHROPIC_BASE_URL": stand_ins.anthropic_base_url,
           "ELEVENLABS_BASE_URL": stand_ins.elevenlabs_base_url}
    p = subprocess.run([PYTHON, "-u", str(PIPELINE), str(video), "--voice", "female", "--model", "tiny"],
                       cwd=work, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=1200)
    assert log.exists(), f"the pipeline did not run the whisper-cli first on its PATH:\n{p.stdout}\n{p.stderr}"
    return {"pipeline": p, "whisper": json.loads(log.read_text()), "models": models, "video": video}


def test_pipeline_runs_the_built_program_and_reads_what_it_wrote(real_run):
    whisper, p = real_run["whisper"], real_run["pipeline"]
    args = whisper["argv"]
    assert args[args.index("-m") + 1] == str(real_run["models"] / "ggml-tiny.bin")
    # The real program took the pipeline's flags: it ran to the end and wrote
    # the transcript under the base name the pipeline gave, and nothing else.
    assert whisper["rc"] == 0, whisper["stderr"][-2000:]
    assert set(whisper["made"]) == {".srt"}, whisper["made"]
    # The language the pipeline reports is the one in the real program's log.
    detected = LANGUAGE_LINE.findall(whisper["stderr"])
    assert len(detected) == 1, whisper["stderr"][-2000:]
    assert re.search(r"· dil: (\S+) →", p.stdout).group(1) == detected[0]


def test_pipeline_ends_with_no_speech_or_a_result_never_another_failure(real_run):
    p, heard = real_run["pipeline"], srt_texts(real_run["whisper"]["made"][".srt"])
    stem = real_run["video"].with_suffix("")
    kept = srt_texts(Path(f"{stem}.orijinal.srt").read_text(encoding="utf-8"))
    assert set(kept) <= set(heard)
    assert "Traceback" not in p.stderr
    if not kept:
        assert p.returncode == 1
        assert p.stderr.strip().splitlines()[-1].startswith(NO_SPEECH), p.stderr
        assert not Path(f"{stem}.dublaj-female.mp4").exists()
    else:
        assert p.returncode == 0, p.stderr
        assert Path(f"{stem}.dublaj-female.mp4").stat().st_size > 0


def outcome(program, args, folder, env=None):
    """Exit status, the files made in the (otherwise empty) output folder, and
    the standard error of one run of `program`."""
    p = subprocess.run([str(program), *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                       env=dict({"PATH": SHELL_PATH}, **(env or {})), timeout=600)
    return p.returncode, sorted(f.name for f in folder.iterdir()), p.stderr


@pytest.mark.parametrize("case, stand_in_env, expect_rc, expect_made, expect_line", [
    ("speech", {}, 0, ["out.srt"], None),
    ("missing model", {}, 3, [], "error: failed to initialize whisper context"),
    ("unusable model", {"KV_WHISPER_FAIL": "model"}, 3, [], "error: failed to initialize whisper context"),
    ("unreadable audio", {}, 0, [], "error: failed to read audio file"),
])
def test_stand_in_answers_the_pipelines_invocation_as_the_real_program_does(
        real_run, tmp_path, case, stand_in_env, expect_rc, expect_made, expect_line):
    """The pipeline's own invocation, as recorded, given the speech WAV itself
    (or a broken model or audio file) and run by both programs."""
    args = list(real_run["whisper"]["argv"])
    model, audio = args.index("-m") + 1, args.index("-f") + 1
    args[audio] = str(SPEECH)
    if case == "missing model":
        args[model] = str(tmp_path / "ggml-missing.bin")
    elif case == "unusable model":
        args[model] = str(tmp_path / "ggml-garbage.bin")
        Path(args[model]).write_bytes(b"not a model file" * 64)
    elif case == "unreadable audio":
        args[audio] = str(tmp_path / "not-audio.wav")
        Path(args[audio]).write_text("not audio\n")
    results = {}
    for name, program, env in (("real", WHISPER, None), ("stand-in", STAND_IN, stand_in_env)):
        out = tmp_path / name
        out.mkdir()
        args[args.index("--output-file") + 1] = str(out / "out")
        results[name] = outcome(program, args, out, env)
    for name, (rc, made, err) in results.items():
        assert (rc, made) == (expect_rc, expect_made), (name, err[-2000:])
        if expect_line:
            assert expect_line in err, (name, err[-2000:])
        else:
            assert len(LANGUAGE_LINE.findall(err)) == 1, (name, err[-2000:])
