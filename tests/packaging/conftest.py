"""The install rules and the Debian package, made once per run from the
configured build directory the tests run from (KV_BUILD_DIR, else build/)."""
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from packtools import REPO, install, run  # noqa: E402

sys.path.insert(0, str(REPO / "tests" / "app"))
from appdriver import Xvfb  # noqa: E402


@pytest.fixture(scope="session")
def build_dir():
    d = Path(os.environ.get("KV_BUILD_DIR", REPO / "build"))
    assert (d / "CMakeCache.txt").is_file(), f"no configured build in {d}"
    return d


@pytest.fixture(scope="session")
def project_version(build_dir):
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_PROJECT_VERSION:"):
            return line.split("=", 1)[1]
    raise AssertionError("CMAKE_PROJECT_VERSION not in the cache")


@pytest.fixture(scope="session")
def installed(build_dir, tmp_path_factory):
    return install(build_dir, tmp_path_factory.mktemp("destdir"), "/usr")


@pytest.fixture(scope="session")
def deb(build_dir, tmp_path_factory):
    """The .deb from the same CPack configuration `./dev.sh package` uses."""
    out = tmp_path_factory.mktemp("package")
    run("cpack", "--config", build_dir / "CPackConfig.cmake", "-B", out)
    debs = list(out.glob("kavrinvideo_*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


@pytest.fixture(scope="session")
def unpacked(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("unpacked")
    run("dpkg-deb", "-x", deb, root)
    return root


@pytest.fixture(scope="session")
def display():
    x = Xvfb()
    yield x.display
    x.stop()
