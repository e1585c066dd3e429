"""The programs the AT-SPI test runs: the demo site and korvane, each stopped within bounds.
Nothing here touches the accessibility bus: korvane's window must be up before the bus is.
Qt 5 joins a bus it sees come up; when the bus is up already as Qt's bridge starts, the
bridge registers before its connection is open, and the application never shows up."""

import os
import signal
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """A process with a bounded stop."""

    def __init__(self, argv, env, name, log_path=None):
        self.name = name
        self.log_path = log_path
        # A console written to a file never fills a pipe nobody reads.
        out = open(log_path, "wb") if log_path else subprocess.PIPE
        self.proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        if log_path:
            out.close()

    def output(self):
        if not self.log_path:
            return ""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)


def start_demo_site(binary, timeout=30):
    """The demo site at full speed on a free port; a port taken meanwhile is tried again."""
    for _ in range(5):
        port = free_port()
        site = Program([binary, "--fast", "--port", str(port)], dict(os.environ), "demo site")
        end = time.monotonic() + timeout
        line = b""
        while time.monotonic() < end and site.proc.poll() is None:
            line = site.proc.stdout.readline()
            if line.startswith(b"korvane demo course site on"):
                return site, "http://127.0.0.1:%d" % port
        site.stop()
        sys.stderr.write("demo site did not start on %d: %r\n" % (port, line))
    raise RuntimeError("the demo site did not start")


def start_korvane(binary, base_url, home):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "KORVANE_BASE_URL": base_url,
        "QT_QPA_PLATFORM": "xcb",
        "QT_ACCESSIBILITY": "1",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return Program([binary], env, "korvane", os.path.join(home, "console.txt"))




def wait_for_window(program, wm_class, timeout):
    """Until an X window of this class is mapped: the program's accessibility bridge is up."""
    end = time.monotonic() + timeout
    mark = '("%s" ' % wm_class
    while time.monotonic() < end:
        if program.proc.poll() is not None:
            raise RuntimeError("%s ended with %s" % (program.name, program.proc.returncode))
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                              timeout=10).stdout
        if mark in tree:
            return
        time.sleep(0.1)
    raise RuntimeError("no %s window after %gs" % (wm_class, timeout))
