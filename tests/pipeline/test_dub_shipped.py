"""The pipeline as the application ships it: one zip application joined
from the package by the build, written out by the shell and run from
wherever it was written."""

import os
import shutil
import subprocess
import zipfile

import pytest

from dubtest import PACKAGE, PIPELINE, PYTHON, streams

BUILD = PIPELINE / "build_pyz.py"


def build(out):
    subprocess.run([PYTHON, str(BUILD), str(PACKAGE), str(out)], check=True, stdin=subprocess.DEVNULL)
    return out


def test_the_same_sources_give_the_same_zip(tmp_path):
    first, second = build(tmp_path / "a.pyz"), build(tmp_path / "b.pyz")
    assert first.read_bytes() == second.read_bytes()
    with zipfile.ZipFile(first) as z:
        infos = z.infolist()
    names = [i.filename for i in infos]
    modules = sorted("kavrindub/" + p.name for p in PACKAGE.glob("*.py"))
    assert names == ["__main__.py"] + modules  # sorted, nothing compiled or stray
    assert {i.date_time for i in infos} == {(1980, 1, 1, 0, 0, 0)}
    built = os.environ.get("KV_DUB_PYZ")
    if built:  # the one the build embedded is the one these sources make
        assert open(built, "rb").read() == first.read_bytes()


def test_the_zip_runs_from_where_the_shell_writes_it(job, talk, tmp_path):
    """Burned captions need the renderer, which a Python of its own runs
    from the zip: the whole run works from a folder of any name."""
    folder = job.home / ".local" / "share" / "Kavrin Video (ş)"
    folder.mkdir(parents=True)
    shipped = build(tmp_path / "dub.pyz")
    app = folder / "dub.pyz"
    shutil.copyfile(shipped, app)
    video = job.video(talk[0])
    job.transcript(talk[1])
    p = subprocess.run([PYTHON, "-u", str(app), str(video), "--voice", "altyazi"], cwd=job.root,
                       env=job.env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert (p.returncode, p.stderr) == (0, ""), p.stderr
    lines = p.stdout.splitlines()
    assert lines[-2] == "Bitti." and lines[-1].startswith('{"result": {"outputs": [')
    out = job.work / "talk.altyazili.mp4"
    assert [s["codec_type"] for s in streams(out)] == ["video", "audio"]  # drawn in, not a text track
    assert not list(folder.glob("**/__pycache__"))
    assert job.leftovers() == []


@pytest.mark.parametrize("how", ["folder", "module"])
def test_the_source_package_runs_as_the_zip_does(tmp_path, how):
    if how == "folder":
        args, env = [str(PACKAGE)], {"PATH": "/usr/bin:/bin"}
    else:
        args, env = ["-m", "kavrindub"], {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(PIPELINE)}
    p = subprocess.run([PYTHON, *args, str(tmp_path / "v.mp4"), "--existing-translation"],
                       capture_output=True, text=True, cwd=tmp_path, env=env, stdin=subprocess.DEVNULL)
    assert (p.returncode, p.stdout, p.stderr) == (0, '{"result": {"srt": null}}\n', "")
