"""The real application under Xvfb: one window, the embedded page, closing."""
import os
import subprocess

from appdriver import app_binary


def test_one_window_with_the_page_from_the_private_scheme(app):
    assert app.visible_windows() and len(app.visible_windows()) == 1
    assert app.title() == "KavrinVideo"
    assert app.url().startswith("kavrin://localhost/")
    assert app.js("return typeof S === 'object' && document.title") == "KavrinVideo"
    assert app.js("return [window.innerWidth, window.innerHeight]") == [1280, 820]


def test_window_cannot_shrink_below_minimum(app):
    wid = app.visible_windows()[0]
    app.xdotool("windowsize", "--sync", wid, "500", "300")
    app.wait_for("return window.innerWidth > 0")
    geometry = app.xdotool("getwindowgeometry", wid).stdout
    w, h = [int(v) for v in geometry.split("Geometry:")[1].split()[0].split("x")]
    assert w >= 900 and h >= 640, geometry
    app.xdotool("windowsize", "--sync", wid, "1000", "700")
    app.wait_for("return window.innerWidth === 1000 && window.innerHeight === 700")


def test_unknown_path_answers_with_the_page(app):
    app.navigate("kavrin://localhost/nothing.js")
    app.wait_for("return typeof S === 'object' && document.title === 'KavrinVideo'")
    app.navigate("kavrin://localhost/")
    app.wait_for("return typeof S === 'object'")


def test_closing_the_window_ends_the_process_with_status_0(app):
    app.close_window()
    assert app.exit_status() == 0


def test_without_a_display_the_start_fails_with_status_101(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["HOME"] = str(tmp_path)
    r = subprocess.run([app_binary()], env=env, capture_output=True, text=True, timeout=30)
    assert r.returncode == 101
    assert "error while running KavrinVideo application" in r.stderr
