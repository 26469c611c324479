"""`cmake --install`: the files a desktop expects of an installed application,
valid by the desktop's own validators."""
import configparser
import json
import re
import struct
import subprocess
import xml.etree.ElementTree as ET

from packtools import APP_ID, PROGRAMS, REPO, files_under, install, run

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def expected_files():
    return PROGRAMS | {
        "share/doc/kavrinvideo/copyright",
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        f"share/icons/hicolor/32x32/apps/{APP_ID}.png",
        f"share/icons/hicolor/128x128/apps/{APP_ID}.png",
        f"share/icons/hicolor/128x128@2/apps/{APP_ID}.png",
    }


def png_size(path):
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def test_install_lays_out_binary_entry_metadata_and_icons(installed):
    files = files_under(installed)
    assert set(files) == expected_files()
    for program in PROGRAMS:
        assert files[program].stat().st_mode & 0o111, program
    for rel, path in files.items():
        m = re.fullmatch(r"share/icons/hicolor/(\d+)x(\d+)(?:@(\d+))?/apps/.*\.png", rel)
        if m:
            scale = int(m.group(3) or 1)
            assert png_size(path) == (int(m.group(1)) * scale, int(m.group(2)) * scale), rel


def test_install_honours_prefix_and_destdir(build_dir, tmp_path):
    root = install(build_dir, tmp_path / "stage", "/opt/kavrinvideo")
    assert set(files_under(root)) == expected_files()
    assert set(files_under(tmp_path / "stage")) == {"opt/kavrinvideo/" + f for f in expected_files()}


def test_desktop_entry_validates_and_launches_the_installed_program(installed):
    path = installed / f"share/applications/{APP_ID}.desktop"
    check = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
    assert check.returncode == 0 and check.stdout + check.stderr == "", check.stdout + check.stderr
    entry = desktop_entry(path)
    assert entry["Name"] == "KavrinVideo"
    assert entry["Exec"] == "kavrinvideo %F"
    assert entry["Icon"] == entry["StartupWMClass"] == APP_ID
    assert entry["Categories"] == "AudioVideo;Video;AudioVideoEditing;"
    assert entry["GenericName"] and entry["Comment"]


def shared_mime_globs():
    """Glob -> MIME types, from the same database file managers use."""
    globs = {}
    for line in open("/usr/share/mime/globs2", encoding="utf-8"):
        if line.startswith("#"):
            continue
        _, mime, glob = line.rstrip("\n").split(":")[:3]
        globs.setdefault(glob, set()).add(mime)
    return globs


def test_desktop_entry_offers_open_with_for_every_file_ending_the_page_accepts(installed):
    # The page's one list of video endings, which its file input accepts and the shell shares.
    page = (REPO / "page/index.html").read_text(encoding="utf-8")
    block = re.search(r'<script id="videoEndings" type="application/json">(.*?)</script>', page, re.S)
    endings = [e for e in json.loads(block.group(1)) if e.startswith(".")]
    assert endings
    offered = set(desktop_entry(installed / f"share/applications/{APP_ID}.desktop")["MimeType"].split(";"))
    globs = shared_mime_globs()
    missing = [e for e in endings if not globs.get("*" + e, set()) & offered]
    assert not missing, f"no MimeType of the entry covers {missing}"
    assert all(m.startswith("video/") for m in offered if m)


def test_appstream_metadata_validates_and_carries_the_project_version(installed, project_version):
    path = installed / f"share/metainfo/{APP_ID}.metainfo.xml"
    run("appstreamcli", "validate", "--no-net", "--pedantic", path)
    # The tree check also follows the launchable to the desktop entry and its icon.
    run("appstreamcli", "validate-tree", "--no-net", installed.parent)
    component = ET.parse(path).getroot()
    assert component.findtext("id") == APP_ID
    assert component.findtext("launchable") == f"{APP_ID}.desktop"
    assert [r.get("version") for r in component.iter("release")] == [project_version]
    for tag in ("summary", "p"):
        langs = {e.get(XML_LANG) for e in component.iter(tag)}
        assert langs == {None, "tr"}, tag
