"""Fixtures of the dubbing pipeline tests (the helpers live in dubtest.py)."""

from dubtest import job, media_dir, pipe, silent_video, stand_ins, svc, talk  # noqa: F401
