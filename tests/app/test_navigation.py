"""The window shows the editor and nothing else: no link, script, form, frame or
drop takes it to another page, and links the user clicks open in the desktop's
browser (a stand-in here that notes what it was given)."""
import http.server
import threading
import time

import pytest

from appdriver import App
from dragging import ON_WINDOW, drag


class ForeignSite:
    """A web site on 127.0.0.1 that notes every path asked of it."""

    def __init__(self):
        self.paths = []
        site = self

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.paths.append(self.path)
                body = b"<!doctype html><title>other</title><p>other page</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        self.url = f"http://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def asked_after(self, app, paths):
        """What the site was asked for, once the page's own request for /later has
        come in after everything the test did before."""
        app.js("fetch(arguments[0] + '/later', {mode: 'no-cors'}).catch(() => {})", self.url)
        deadline = time.time() + 30
        while "/later" not in self.paths and time.time() < deadline:
            time.sleep(0.05)
        assert "/later" in self.paths, paths
        return [p for p in self.paths if p != "/later"]

    def stop(self):
        self.server.shutdown()


@pytest.fixture
def site():
    s = ForeignSite()
    yield s
    s.stop()


@pytest.fixture
def browser(home):
    """The desktop's default browser for http(s) and mailto links: notes each link."""
    log = home / "browser.log"
    program = home / "tarayici.sh"
    program.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"{log}\"\n")
    program.chmod(0o755)
    apps = home / ".local" / "share" / "applications"
    apps.mkdir(parents=True)
    (apps / "kv-test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Tarayıcı\nNoDisplay=true\n"
        f"Exec={program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
    config = home / ".config"
    config.mkdir(exist_ok=True)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=kv-test-browser.desktop\n"
                                             for s in ("http", "https", "mailto")))
    return log


@pytest.fixture
def browsing_app(display, home, browser):
    a = App(display, home)
    yield a
    a.quit()


def opened(log):
    return log.read_text().splitlines() if log.exists() else []


def stays_on_the_editor(app, start):
    assert app.url() == start
    assert app.js("return typeof S === 'object' && typeof hostBridge === 'object'")
    assert len(app.window_handles()) == 1


def test_clicked_links_open_in_the_browser_and_the_editor_stays(browsing_app, browser, site):
    app = browsing_app
    start = app.url()
    app.js("""for (const [id, href] of arguments[0]) {
                const a = document.createElement('a'); a.id = id; a.href = href; a.textContent = id;
                document.body.prepend(a);
              }""", [["yardim", "https://example.invalid/yardim?konu=kaydet"],
                     ["site", site.url + "/clicked"], ["dosya", "file:///etc/passwd"]])
    app.click("#yardim")
    app.click("#site")
    deadline = time.time() + 30
    while len(opened(browser)) < 2 and time.time() < deadline:
        time.sleep(0.1)
    app.click("#dosya")
    assert site.asked_after(app, opened(browser)) == [], "the window itself fetched nothing"
    assert opened(browser) == ["https://example.invalid/yardim?konu=kaydet", site.url + "/clicked"]
    stays_on_the_editor(app, start)


def test_scripts_forms_frames_and_windows_cannot_take_the_window_elsewhere(app, site):
    start = app.url()
    app.js("""const site = arguments[0];
              location.href = site + '/nav';""", site.url)
    app.js("""const site = arguments[0];
              const f = document.createElement('form'); f.method = 'POST'; f.action = site + '/form';
              document.body.append(f); f.submit();
              window.open(site + '/popup');
              const frame = document.createElement('iframe'); frame.src = site + '/frame';
              document.body.append(frame);""", site.url)
    assert site.asked_after(app, []) == []
    stays_on_the_editor(app, start)


def test_a_link_dropped_onto_the_page_leaves_the_editor_in_place(browsing_app, browser, site):
    app = browsing_app
    start = app.url()
    drag(app, site.url + "/film.mp4", ON_WINDOW, end="release")
    assert site.asked_after(app, []) == []
    assert opened(browser) == [], "a dropped link is not a click"
    stays_on_the_editor(app, start)
    assert app.js("return S.vw") == 0, "and it loads nothing into the editor"
