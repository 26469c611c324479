"""Fixtures of the dubbing pipeline tests (the helpers live in dubtest.py)."""

from dubtest import dubmod, job, media_dir, silent_video, stand_ins, svc, talk  # noqa: F401
