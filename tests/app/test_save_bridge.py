"""Saving through the page's own dlBlob inside the application: free names in
Downloads, the bytes on disk, the toasts, and a name the bridge refuses."""
import time

SAVE = ("(() => { const n = arguments[0], a = new Uint8Array(n);"
        " for (let i = 0; i < n; i++) a[i] = (i * 31 + arguments[2]) & 255;"
        " return dlBlob(new Blob([a], {type: 'video/mp4'}), arguments[1]).then(() => $('toast').textContent); })()")


def pattern(n, seed):
    return bytes((i * 31 + seed) & 255 for i in range(n))


def save(app, name, size, seed):
    r = app.await_js(SAVE, size, name, seed, timeout=60)
    assert r["ok"], r
    return r["value"]


def test_free_names_in_downloads(app, home):
    dl = home / "Downloads"
    # Crosses the bridge's transfer piece, so the save arrives in several requests.
    big = 9 * 1024 * 1024 + 7
    wanted = [
        ("hero.mp4", 1000, 1, "hero.mp4"),
        ("hero.mp4", 2000, 2, "hero (1).mp4"),
        ("hero.mp4", big, 3, "hero (2).mp4"),
        ("a.b.mp4", 10, 4, "a.b.mp4"),
        ("a.b.mp4", 11, 5, "a.b (1).mp4"),
        ("clip", 12, 6, "clip"),
        ("clip", 13, 7, "clip (1)"),
    ]
    for name, size, seed, expected in wanted:
        assert save(app, name, size, seed) == "✓ Downloads → " + expected
    for name, size, seed, expected in wanted:
        assert (dl / expected).read_bytes() == pattern(size, seed), expected
    assert sorted(p.name for p in dl.iterdir()) == sorted(w[3] for w in wanted)


def settle_download(path, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline and not path.exists():
        time.sleep(0.1)
    time.sleep(0.5)


def test_refused_saves_fall_back_to_the_web_views_download(app, home):
    """The last resort is the browser form: here the web view downloads into the
    home folder (no user folder set up), leaving Downloads untouched."""
    dl = home / "Downloads"
    (dl / "keep.mp4").write_bytes(b"keep")
    toast = save(app, ".hidden.mp4", 100, 1)
    assert toast == f"Kaydetme hatası: forbidden path: {dl}/.hidden.mp4"
    settle_download(home / "hidden.mp4")
    assert (home / "hidden.mp4").read_bytes() == pattern(100, 1), "tried once, with the same bytes"
    assert sorted(p.name for p in dl.iterdir()) == ["keep.mp4"]
    assert (dl / "keep.mp4").read_bytes() == b"keep"
    assert not list(home.rglob(".hidden*"))
    assert app.visible_windows("Dosya Seç") == []


def test_all_numbered_names_taken_overwrites_nothing(app, home):
    dl = home / "Downloads"
    taken = ["hero.mp4"] + [f"hero ({n}).mp4" for n in range(1, 1000)]
    for name in taken:
        (dl / name).write_bytes(name.encode())
    toast = save(app, "hero.mp4", 50, 9)
    assert toast == ("Kaydetme hatası: boş ad kalmadı: Downloads klasöründe hero.mp4 ve "
                     "hero (1).mp4 … hero (999).mp4 zaten var")
    assert sorted(p.name for p in dl.iterdir()) == sorted(taken)
    assert all((dl / name).read_bytes() == name.encode() for name in taken)
    settle_download(home / "hero.mp4")
    assert (home / "hero.mp4").read_bytes() == pattern(50, 9)
