"""The Debian package: what it asks apt for, what it unpacks, and that the
program in it starts."""
import email.parser
import os
import queue
import re
import subprocess
import threading

from packtools import APP_ID, PROGRAMS, REPO, files_under, run

# The programs the shell, the dubbing job and the preview run, and the fonts
# the page and the captions draw with.
RUNTIME_PACKAGES = ["ffmpeg", "python3", "python3-pil", "curl", "espeak-ng", "fonts-dejavu-core",
                    "fonts-noto-color-emoji", "fonts-symbola", "fonts-droid-fallback",
                    "gstreamer1.0-plugins-good", "gstreamer1.0-libav"]


def control(deb):
    return email.parser.Parser().parsestr(run("dpkg-deb", "-I", deb, "control").stdout)


def depended_on(field):
    return {re.match(r"[a-z0-9.+-]+", alt.strip()).group(0) for dep in field.split(",") for alt in dep.split("|")}


def test_package_names_itself_and_its_dependencies(deb, project_version):
    c = control(deb)
    assert c["Package"] == "kavrinvideo"
    assert c["Version"] == project_version
    assert deb.name == f"kavrinvideo_{project_version}_{c['Architecture']}.deb"
    assert re.fullmatch(r".+ <[^<>@\s]+@[^<>@\s]+>", c["Maintainer"])
    deps = depended_on(c["Depends"])
    # The libraries come from shlibdeps, the programs from the list.
    assert {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libbrotli1", "libc6"} <= deps
    assert set(RUNTIME_PACKAGES) <= deps
    # Every name is a real Debian package (each is installed on this machine).
    unknown = [d for d in sorted(deps)
               if subprocess.run(["dpkg-query", "-W", d], capture_output=True).returncode != 0]
    assert not unknown


def fonts_with(char):
    """The font files on this machine that have a glyph for `char`."""
    out = run("fc-list", f":charset={ord(char):x}", "file").stdout
    return {line.split(":")[0].strip() for line in out.splitlines() if line.strip()}


def owning_packages(files):
    found = subprocess.run(["dpkg", "-S", *files], capture_output=True, text=True).stdout
    return {pkg.strip().split(":")[0] for line in found.splitlines() for pkg in line.split(": ")[0].split(",")}


def test_every_character_of_the_page_has_a_font_the_package_brings(deb):
    # A character no installed font has is drawn as an empty box; one that only a
    # font outside the package's dependencies has looks right here and wrong on
    # a user's machine.
    deps = depended_on(control(deb)["Depends"])
    page = (REPO / "page" / "index.html").read_text(encoding="utf-8")
    missing = {}
    for char in sorted({c for c in page if ord(c) > 0x7F}):
        files = fonts_with(char)
        packages = owning_packages(files) if files else set()
        if not packages & deps:
            missing[f"U+{ord(char):04X} {char}"] = sorted(packages)
    assert missing == {}


def test_package_holds_what_the_install_rules_lay_out(unpacked, installed, deb):
    packaged = files_under(unpacked / "usr")
    assert set(packaged) == set(files_under(installed))
    assert set(files_under(unpacked)) == {"usr/" + f for f in packaged}
    for rel, path in packaged.items():
        if rel in PROGRAMS:
            assert ", stripped" in run("file", "-b", path).stdout, rel
        else:
            assert path.read_bytes() == (installed / rel).read_bytes(), rel
    programs = {"./usr/" + p for p in PROGRAMS}
    for line in run("dpkg-deb", "-c", deb).stdout.splitlines():
        mode, owner, *_, name = line.split()
        assert owner == "root/root", line
        want = "rwxr-xr-x" if mode.startswith("d") or name in programs else "rw-r--r--"
        assert mode[1:] == want, line


def wait_for_line(stream, needle, timeout):
    """The first line of `stream` holding `needle`; everything read so far on failure."""
    lines = queue.Queue()

    def pump():
        for line in stream:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    seen = []
    while True:
        try:
            line = lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no {needle!r} within {timeout} s:\n{''.join(seen)}")
        if line is None:
            raise AssertionError(f"the program ended before {needle!r}:\n{''.join(seen)}")
        seen.append(line)
        if needle in line:
            return line


def test_packaged_program_serves_its_page_in_a_window_the_launcher_entry_claims(unpacked, display, tmp_path):
    home = tmp_path / "home"
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = dict(os.environ, DISPLAY=display, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
               XDG_RUNTIME_DIR=str(runtime), GTK_USE_PORTAL="0", NO_AT_BRIDGE="1",
               LIBGL_ALWAYS_SOFTWARE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1", KAVRINVIDEO_TRACE_STARTUP="1")
    for name in ("DBUS_SESSION_BUS_ADDRESS", "KAVRINVIDEO_AUTOMATION"):
        env.pop(name, None)
    app = subprocess.Popen([str(unpacked / "usr/bin/kavrinvideo")], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    try:
        line = wait_for_line(app.stderr, "page interactive", timeout=180)
        assert "(S: object)" in line, line
        # X11 pairs a window with its launcher entry by the window's class.
        windows = subprocess.run(["xdotool", "search", "--pid", str(app.pid), "--onlyvisible", "."], env=env,
                                 capture_output=True, text=True).stdout.split()
        assert len(windows) == 1, windows
        wm_class = run("xprop", "-id", windows[0], "WM_CLASS", env=env).stdout.strip()
        assert wm_class == f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"'
    finally:
        app.terminate()
        app.wait(30)
