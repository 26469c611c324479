import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from appdriver import REPO, App, Xvfb  # noqa: E402


@pytest.fixture(scope="session")
def display():
    x = Xvfb()
    yield x.display
    x.stop()


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    (h / "Downloads").mkdir(parents=True)
    (h / "Desktop").mkdir()
    return h


@pytest.fixture
def app(display, home):
    a = App(display, home)
    yield a
    a.quit()


@pytest.fixture
def private_bus(tmp_path):
    """A session bus of the test's own, so the shell's reveal reaches only our file manager."""
    cfg = tmp_path / "bus.conf"
    cfg.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={tmp_path}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>""")
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={cfg}", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    yield address
    bus.terminate()
    bus.wait(10)


class FileManager:
    """The file manager stand-in on the private bus; `shown()` lists the URIs it was asked to show."""

    def __init__(self, bus, log):
        self.bus = bus
        self.log = log

    def shown(self):
        return self.log.read_text().splitlines() if self.log.exists() else []


@pytest.fixture
def file_manager(private_bus, tmp_path):
    log = tmp_path / "shown.txt"
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=private_bus)
    program = os.environ.get("KV_FAKE_FILE_MANAGER", str(REPO / "build" / "kv_fake_file_manager"))
    fm = subprocess.Popen([program, str(log)], env=env, stdout=subprocess.PIPE, text=True)
    assert fm.stdout.readline().strip() == "ready"
    yield FileManager(private_bus, log)
    fm.terminate()
    fm.wait(10)
