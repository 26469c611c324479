"""The preview's loopback server inside the real application: it answers the
preview however other local programs treat it, and only for the video last
loaded, and not at all once the window is closed."""
import resource
import socket
import sys
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from appdriver import App, REPO
from test_native_save import drag_onto_window

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from native_media import source_1080  # noqa: E402

# A desktop session's usual limit on open files.
FD_LIMIT = 1024


def fetch_range(url, timeout=20):
    req = urllib.request.Request(url, headers={"Range": "bytes=0-99"})
    with urllib.request.urlopen(req, timeout=timeout) as resp:
        return resp.status, len(resp.read())


def plays(app):
    """The preview fetches the video afresh and plays past its first second."""
    app.js("v.load(); v.currentTime = 0; playQuietly();")
    app.wait_for("return v.currentTime > 1 && !v.error", 90)


@pytest.fixture
def videos(home):
    (home / "Videos").mkdir()
    return [Path(source_1080(str(home / "Videos" / name))) for name in ("bir.mp4", "iki.mp4")]


@pytest.fixture
def limited_app(display, home):
    a = App(display, home, fd_limit=FD_LIMIT)
    yield a
    a.quit()


def test_a_flood_of_idle_connections_does_not_stop_the_preview(limited_app, videos):
    app = limited_app
    drag_onto_window(app, videos[0])
    url = app.js("return S.src")
    port = int(url.split(":")[2].split("/")[0])

    # More idle connections than the application may hold descriptors.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < FD_LIMIT + 200:
        if hard != resource.RLIM_INFINITY and hard < FD_LIMIT + 200:
            pytest.skip("this process may not open enough connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (FD_LIMIT + 200, hard))
    flood = []
    try:
        # A connection beyond the listen queue waits for the server to accept it, and the
        # kernel retries its SYN with a growing delay: a busy machine may take a while.
        for _ in range(FD_LIMIT + 100):
            flood.append(socket.create_connection(("127.0.0.1", port), timeout=120))
        # The server answers throughout; the preview itself is asked to play once the flood
        # has gone (on a machine whose processors are busy elsewhere its player may give up
        # while the flood is being let through).
        assert fetch_range(url) == (206, 100)
    finally:
        for s in flood:
            s.close()
    assert fetch_range(url) == (206, 100)
    plays(app)


def test_only_the_video_last_loaded_is_served_and_nothing_after_closing(app, videos):
    drag_onto_window(app, videos[0])
    first = app.js("return S.src")
    assert fetch_range(first) == (206, 100)
    drag_onto_window(app, videos[1])
    second = app.js("return S.src")
    assert second != first and second.startswith("http://127.0.0.1:")
    with pytest.raises(urllib.error.HTTPError) as gone:
        fetch_range(first)
    assert gone.value.code == 404
    assert fetch_range(second) == (206, 100)

    app.close_window()
    assert app.exit_status() == 0
    with pytest.raises(urllib.error.URLError):
        fetch_range(second, timeout=5)
