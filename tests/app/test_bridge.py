"""The host bridge inside the real application: files, dialogs, desktop, refusals."""
import os
import subprocess
import time

from appdriver import App, type_path_into_chooser


def test_files_exists_and_write_edges(app, home):
    dl = home / "Downloads"
    (dl / "hero.mp4").write_bytes(b"old")
    r = app.await_js("hostBridge.files.exists('hero.mp4', {base: 'downloads'})")
    assert r == {"ok": True, "value": True}
    r = app.await_js("hostBridge.files.exists('hero (1).mp4', {base: 'downloads'})")
    assert r == {"ok": True, "value": False}

    r = app.await_js("hostBridge.files.write('.mp4 (1)', new Uint8Array([1,2,3]), {base: 'downloads'})")
    assert r == {"ok": False, "error": f"forbidden path: {dl}/.mp4 (1)"}
    r = app.await_js("hostBridge.files.write('../escape.mp4', new Uint8Array([1]), {base: 'downloads'})")
    assert r == {"ok": False,
                 "error": "cannot traverse directory, rewrite the path without the use of `../`"}
    assert not (home / "escape.mp4").exists()

    # An existing file is replaced whole; bytes arrive unchanged, including
    # sizes that are not a multiple of the transfer piece.
    r = app.await_js("""(() => {
        const n = 8 * 1024 * 1024 * 2 + 12345, a = new Uint8Array(n);
        for (let i = 0; i < n; i++) a[i] = (i * 7 + (i >> 13)) & 255;
        return hostBridge.files.write('hero.mp4', a, {base: 'downloads'});
    })()""", timeout=120)
    assert r == {"ok": True, "value": None}
    data = (dl / "hero.mp4").read_bytes()
    assert len(data) == 8 * 1024 * 1024 * 2 + 12345
    assert all(data[i] == (i * 7 + (i >> 13)) & 255 for i in range(0, len(data), 4099))
    r = app.await_js("hostBridge.files.write('boş.bin', new Uint8Array(0), {base: 'downloads'})")
    assert r["ok"] and (dl / "boş.bin").read_bytes() == b""
    assert sorted(p.name for p in dl.iterdir()) == ["boş.bin", "hero.mp4"], "no temporary files left"


def test_refusals_name_the_operation_and_touch_nothing(app, home):
    r = app.await_js("hostBridge.desktop.open('%s')" % (home / "Downloads"))
    assert r == {"ok": False, "error": f"Not allowed to open path {home / 'Downloads'}"}
    r = app.await_js("hostBridge.desktop.openLink('file:///etc/passwd')")
    assert r == {"ok": False, "error": "Not allowed to open url file:///etc/passwd"}
    r = app.await_js("hostBridge.command.call('sil', {})")
    assert r == {"ok": False, "error": "command sil not found"}
    # Beside its text, every refusal carries the shell's code for it.
    r = app.await_js("""Promise.allSettled([hostBridge.command.call('sil', {}),
        hostBridge.files.write('.gizli.mp4', new Uint8Array([1]), {base: 'downloads'}),
        hostBridge.files.exists('x', {base: 'yok'})])
        .then(all => all.map(a => [typeof a.reason, a.reason + '', a.reason.code]))""")
    assert r == {"ok": True, "value": [
        ["object", "command sil not found", "not-found"],
        ["object", f"forbidden path: {home / 'Downloads' / '.gizli.mp4'}", "not-allowed"],
        ["object", "unknown base folder: yok", "invalid-argument"]]}
    r = app.await_js("""fetch(location.origin + '/__bridge/call', {method: 'POST',
        body: JSON.stringify({op: 'files.remove', args: {path: 'x', base: 'downloads'}})})
        .then(r => r.text().then(t => [r.status, t]))""")
    assert r["ok"] and r["value"][0] == 400 and "files.remove" in r["value"][1]


def test_malformed_arguments_are_refused_and_the_application_lives_on(app, home):
    # A filter whose name is not a text once ended the process from inside the dialog code.
    r = app.await_js("""hostBridge.dialog.choose({filters: [{name: 5, extensions: ['mp4']}]})
        .then(v => ['resolved', v], e => [e + '', e.code])""")
    assert r == {"ok": True, "value": ["dialog.choose işlemi: `filters[0].name` argümanı metin olmalı",
                                       "invalid-argument"]}
    r = app.await_js("""hostBridge.desktop.reveal(['%s', 7]).catch(e => [e + '', e.code])""" % home)
    assert r == {"ok": True, "value": ["desktop.reveal işlemi: `path[1]` argümanı metin olmalı", "invalid-argument"]}
    # A call far bigger than any the page makes is refused rather than held in memory.
    r = app.await_js("""fetch(location.origin + '/__bridge/call', {method: 'POST',
        body: JSON.stringify({op: 'files.exists', args: {path: 'x'.repeat(5 * 1024 * 1024), base: 'downloads'}})})
        .then(r => r.text().then(t => [r.status, t]))""")
    assert r == {"ok": True, "value": [400, "köprü çağrısı çok büyük (en çok 4 MiB)"]}
    assert app.visible_windows("Dosya Seç") == []
    assert app.await_js("hostBridge.files.exists('x.mp4', {base: 'downloads'})") == {"ok": True, "value": False}


def test_a_deeply_nested_call_is_refused_and_the_application_lives_on(app, home):
    # Brackets alone, well under the size limit, once ended the process while the body was parsed.
    # So did a well-formed call whose argument nests that deep.
    for body in ["'['.repeat(600 * 1024)",
                 "'{\"op\": \"files.exists\", \"args\": {\"base\": \"downloads\", \"path\": ' + "
                 "'['.repeat(100000) + ']'.repeat(100000) + '}}'"]:
        r = app.await_js(f"""fetch(location.origin + '/__bridge/call', {{method: 'POST', body: {body}}})
            .then(r => r.text().then(t => [r.status, r.headers.get('X-Kavrin-Error'), t]))""")
        assert r == {"ok": True,
                     "value": [400, "invalid-argument", "köprü çağrısı çok derin: en çok 64 düzey iç içe olabilir"]}
    assert app.await_js("hostBridge.files.exists('x.mp4', {base: 'downloads'})") == {"ok": True, "value": False}


def test_commands_and_reveal_refuse_paths_outside_the_file_scope_alike(app, home, tmp_path):
    outside = tmp_path / "dışarı"
    outside.mkdir()
    (outside / "film.mp4").write_bytes(b"x")
    secret = home / ".gizli"
    secret.mkdir()
    (secret / "film.mp4").write_bytes(b"x")
    films = home / "Filmler"
    films.mkdir()
    (films / "kısayol").symlink_to(outside)
    refused = [outside / "film.mp4", outside / "yok.mp4", secret / "film.mp4", secret / "yok.mp4",
               films / "kısayol" / "film.mp4", films / ".film.mp4"]
    for path in refused:
        for command in ["dublaj", "ceviri"]:
            r = app.await_js("hostBridge.command.call(arguments[0], {video: arguments[1], voice: 'female', "
                             "model: 'small', burn: false}).then(v => ['answered', v], e => [e + '', e.code])",
                             command, str(path))
            assert r == {"ok": True, "value": [f"forbidden path: {path}", "not-allowed"]}, (command, path)
        # Whether the file is there or not, the refusal is the same.
        r = app.await_js("hostBridge.desktop.reveal(arguments[0]).then(v => ['shown', v], e => [e + '', e.code])",
                         str(path))
        assert r == {"ok": True, "value": [f"forbidden path: {path}", "not-allowed"]}, path
    # The pipeline was never written out, let alone run.
    assert not (home / ".local" / "share" / "kavrinvideo").exists()
    assert sorted(p.name for p in outside.iterdir()) == ["film.mp4"]
    assert sorted(p.name for p in secret.iterdir()) == ["film.mp4"]


def test_blank_target_links_do_not_open_inside_the_window(app):
    start = app.url()
    app.js("""const a = document.createElement('a'); a.id = 'ext'; a.href = 'https://example.invalid/x';
              a.target = '_blank'; a.textContent = 'dış bağlantı'; document.body.prepend(a);""")
    app.js("document.getElementById('ext').click()")
    time.sleep(1)
    assert app.url() == start
    assert len(app.window_handles()) == 1
    assert len(app.visible_windows()) == 1


def _dialog_window(app, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        wins = app.visible_windows("Dosya Seç")
        if wins:
            return wins[0]
        time.sleep(0.2)
    raise AssertionError("the open dialog did not appear")


def test_open_dialog_cancel_and_pick(app, home):
    video = home / "Movies" / "konuşma filmi.mp4"
    video.parent.mkdir()
    video.write_bytes(b"\0" * 16)
    app.js("window.__pick = null; hostBridge.dialog.choose({multiple: false, directory: false, "
           "filters: [{name: 'Video', extensions: ['mp4', 'mov']}]}).then(v => window.__pick = {v}, "
           "e => window.__pick = {e: String(e)})")
    win = _dialog_window(app)
    app.xdotool("windowfocus", "--sync", win)
    time.sleep(0.3)
    app.xdotool("key", "Escape")
    assert app.wait_for("return window.__pick") == {"v": None}

    app.js("window.__pick = null; hostBridge.dialog.choose({multiple: false, directory: false, "
           "filters: [{name: 'Video', extensions: ['mp4']}]}).then(v => window.__pick = {v}, "
           "e => window.__pick = {e: String(e)})")
    win = _dialog_window(app)
    type_path_into_chooser(app, win, video)
    assert app.wait_for("return window.__pick", timeout=20) == {"v": str(video)}


def test_reveal_asks_the_file_manager_to_show_the_item(display, home, private_bus, tmp_path):
    log = tmp_path / "shown.txt"
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=private_bus)
    fm = subprocess.Popen([os.environ.get("KV_FAKE_FILE_MANAGER", "build/kv_fake_file_manager"), str(log)],
                          env=env, stdout=subprocess.PIPE, text=True)
    assert fm.stdout.readline().strip() == "ready"
    app = App(display, home, bus_address=private_bus)
    try:
        target = home / "Downloads" / "film.dublaj-female.mp4"
        target.write_bytes(b"x")
        r = app.await_js(f"hostBridge.desktop.reveal({str(target)!r})")
        assert r == {"ok": True, "value": None}
        assert log.read_text().splitlines() == [target.as_uri()]
        r = app.await_js(f"hostBridge.desktop.reveal({str(home / 'Downloads' / 'yok.mp4')!r})")
        assert r == {"ok": False, "error": "No such file or directory (os error 2)"}
        assert log.read_text().splitlines() == [target.as_uri()]
    finally:
        app.quit()
        fm.terminate()
