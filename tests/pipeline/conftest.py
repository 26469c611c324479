"""Fixtures of the dubbing pipeline tests (the helpers live in dubtest.py)."""

from dubtest import job, media_dir, pipe, silent_video, stand_ins, svc, talk  # noqa: F401

import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def own_voice_cache(tmp_path_factory, monkeypatch):
    """Voicing done inside the test process keeps its clips in a folder of
    the test's own: never in the user's cache, never shared between tests."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path_factory.mktemp("voice-cache")))
