import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from appdriver import App, Xvfb  # noqa: E402


@pytest.fixture(scope="session")
def display():
    x = Xvfb()
    yield x.display
    x.stop()


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    (h / "Downloads").mkdir(parents=True)
    (h / "Desktop").mkdir()
    return h


@pytest.fixture
def app(display, home):
    a = App(display, home)
    yield a
    a.quit()
