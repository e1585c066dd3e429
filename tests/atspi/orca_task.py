"""The main task with the keyboard alone, as Orca hears it: Orca runs with speech off and its
debug log holds every line it would have spoken. A grade, a week by the arrow keys, a subject,
two lessons by Space in the picker (one of them a live stream, which cannot be fetched), the
start button; then the log must hold the week, each lesson added, the failure and the summary.
Exits 77 (skipped) with the reason when Orca or xdotool cannot run here."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

from processes import start_demo_site, start_korvane, wait_for_window

SKIPPED = 77
WINDOW = "Selvara课程下载工具"
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)' ?\{'established")


class Failure(Exception):
    pass


# Orca's own start, except that it keeps the name of the Python that runs it: an Orca started
# elsewhere on the machine looks for processes named "orca" and ends them.
LAUNCH = """
import sys
path = sys.argv.pop(1)
where = {"__name__": "orca_start", "__file__": path}
exec(compile(open(path, encoding="utf-8").read(), path, "exec"), where)
where["setProcessName"] = lambda name: None
sys.argv[0] = path
sys.exit(where["main"]())
"""


def own_processes():
    """Orca ends every other Orca of the same user on the machine, or will not start beside
    one: it runs where it sees no process but its own (a process namespace of its own), so
    that tests run at once on one machine leave each other alone."""
    for prefix in (["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"],
                   ["unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc",
                    "--kill-child"]):
        try:
            if subprocess.run(prefix + ["true"], capture_output=True, timeout=20).returncode == 0:
                return prefix
        except (OSError, subprocess.TimeoutExpired):
            pass
    return None


class Orca:
    """Orca with speech off; what it says is read from its debug log as Orca writes it. The
    log is a terminal, so that Orca writes it line by line: a file would reach the disk in
    blocks, long after the line was said."""

    def __init__(self, home):
        self.log_path = os.path.join(home, "orca-debug.txt")
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        env = dict(os.environ, HOME=os.path.join(home, "orca-home"), LANG="C.UTF-8")
        os.makedirs(env["HOME"], exist_ok=True)
        self.out = open(os.path.join(home, "orca-console.txt"), "wb")
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        launch = [sys.executable, "-c", LAUNCH, shutil.which("orca")]
        self.proc = subprocess.Popen(own_processes() + launch +
                                     ["--replace", "-d", "speech",
                                      "--debug-file=" + os.ttyname(self.slave)],
                                     env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.read = 0  # lines of speech already looked at

    def _read(self):
        pending = b""
        with open(self.log_path, "wb") as log:
            while True:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                log.write(chunk)
                pending += chunk
                *complete, pending = pending.split(b"\n")
                said = [m.group(1) for m in
                        map(SPOKEN.search, (l.decode("utf-8", "replace") for l in complete)) if m]
                if said:
                    with self.lock:
                        self.lines += said

    def spoken(self):
        with self.lock:
            return list(self.lines)

    def running(self):
        return self.proc.poll() is None

    def hear(self, what, check, timeout):
        """Waits for a line said from now on that check() accepts; fails after timeout."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            lines = self.spoken()
            for i in range(self.read, len(lines)):
                if check(lines[i]):
                    self.read = i + 1
                    return lines[i]
            if not self.running():
                raise Failure("Orca ended (%s) while waiting for %s" % (self.proc.returncode, what))
            time.sleep(0.1)
        raise Failure("Orca did not say %s within %gs; it said since: %r"
                      % (what, timeout, self.spoken()[self.read:]))

    def stop(self):
        if self.running():
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self.out.close()
        os.close(self.slave)
        self.reader.join(5)
        os.close(self.master)


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True,
                          timeout=20).stdout


def focus_window(title, timeout=30):
    """No window manager runs here: the window that should take the focus is given it, as a
    window manager gives it to a window that appears."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ids = xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$").split()
        if ids:
            xdotool("windowfocus", "--sync", ids[-1])
            return
        time.sleep(0.1)
    raise Failure("no window %r" % title)


def key(name):
    xdotool("key", name)


def run(orca):
    focus_window(WINDOW)
    orca.hear("the first grade", lambda s: s == "一年级.", 60)
    key("space")
    orca.hear("the grade chosen", lambda s: s == "selected", 20)
    key("Tab")
    orca.hear("the week list", lambda s: s.startswith("日期选择："), 20)
    key("Down")
    week = orca.hear("the week chosen by the arrow key",
                     lambda s: re.search(r"第1周（.*）$", s), 20)
    print("week: %r" % week)
    for name in ("语文", "数学"):
        key("Tab")
        orca.hear(name, lambda s, n=name: s.startswith(n + " push button"), 20)
    key("space")
    title = "一年级-%s-数学" % re.search(r"第1周（.*）", week).group(0)
    focus_window(title)
    orca.hear("the picker's table", lambda s: s.startswith("table with"), 30)
    # The first edition's second lesson plays an ordinary stream; beside it, the second
    # edition's plays a live one, which cannot be fetched.
    key("Down")
    first = orca.hear("the second row", lambda s: "（" in s, 20)
    key("space")
    added = [orca.hear("the first lesson added", lambda s: s.startswith("已添加："), 20)]
    key("Right")
    orca.hear("the lesson beside it", lambda s: "column header" in s, 20)
    key("space")
    added.append(orca.hear("the second lesson added", lambda s: s.startswith("已添加："), 20))
    key("space")
    orca.hear("the same lesson refused", lambda s: s.startswith("重复添加"), 20)
    print("added: %r" % added)
    if not added[0].endswith(first):
        raise Failure("%r is not the lesson of the row heard, %r" % (added[0], first))
    live = added[1][len("已添加："):]

    key("Escape")
    focus_window(WINDOW)
    orca.hear("the main window again", lambda s: s.startswith(WINDOW), 20)
    # Tab on to the start button, whatever the stops before it say.
    key("Tab")
    for _ in range(15):
        try:
            orca.hear("the start button", lambda s: s.startswith("开始下载"), 2)
            break
        except Failure:
            key("Tab")
    else:
        raise Failure("Tab never reached 开始下载")
    key("space")
    orca.hear("the batch's start", lambda s: s.startswith("正在下载 1/2"), 30)
    failure = orca.hear("the failure", lambda s: s.startswith("下载失败："), 60)
    print("failure: %r" % failure)
    if not failure.startswith("下载失败：%s：" % live):
        raise Failure("the failure heard is %r, not of %r" % (failure, live))
    # The failure's message box, answered from the keyboard.
    orca.hear("the message box", lambda s: s.startswith("OK push button"), 20)
    key("Return")
    summary = orca.hear("the summary", lambda s: s.startswith("下载结束："), 120)
    print("summary: %r" % summary)
    if not summary.startswith("下载结束：已下载 1 个，跳过 0 个，失败 1 个。"):
        raise Failure("summary %r" % summary)

    # One Tab into the chosen lessons: a row is heard with its state; Down to the next row.
    focus_window(WINDOW)
    orca.hear("the start button again", lambda s: s.startswith("开始下载"), 20)
    key("Tab")
    fetched = orca.hear("the first row", lambda s: "，" in s and "（第2课时）" in s, 20)
    key("Down")
    failed = orca.hear("the second row", lambda s: "，" in s and "（第2课时）" in s, 20)
    print("rows: %r, %r" % (fetched, failed))
    if not fetched.rstrip(".").endswith(added[0][len("已添加："):] + "，已下载"):
        raise Failure("the first row is heard as %r" % fetched)
    if not failed.rstrip(".").endswith(live + "，失败：直播或未结束的课程无法下载"):
        raise Failure("the second row is heard as %r" % failed)
    # Delete takes the failed row away, as its button does; the row left is heard, and one
    # Tab leaves the table (the status line shows no link now: on to the grades).
    key("Delete")
    left = orca.hear("the row left", lambda s: "，已下载" in s, 20)
    key("Tab")
    orca.hear("the grades", lambda s: s == "一年级.", 20)
    print("after Delete: %r" % left)
    # Orca's status-bar command (its key pressed twice) reads the line as it stands.
    xdotool("key", "--delay", "100", "Insert+KP_Enter", "Insert+KP_Enter")
    bar = orca.hear("the status bar", lambda s: "statusbar" in s, 20)
    if not bar.startswith("欢迎使用~！"):
        raise Failure("the status bar is read as %r" % bar)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("--demo-site", required=True)
    parser.add_argument("--transcript", help="copy everything Orca said here")
    args = parser.parse_args()
    for tool in ("orca", "xdotool"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (scripts/setup.sh installs it)" % tool)
            return SKIPPED
    if own_processes() is None:
        print("skipped: no process namespace can be made here (unshare), and Orca would end "
              "every other Orca of this user")
        return SKIPPED

    home = tempfile.mkdtemp(prefix="korvane-orca-")
    site, url = start_demo_site(args.demo_site)
    korvane = start_korvane(args.korvane, url, home)
    orca = None
    status = 1
    try:
        wait_for_window(korvane, "korvane", 60)
        # Orca brings the accessibility bus up; korvane's bridge joins it as it comes.
        orca = Orca(home)
        time.sleep(1)
        if not orca.running():
            print("skipped: Orca does not run here: %s"
                  % open(os.path.join(home, "orca-console.txt"), errors="replace").read()[-2000:])
            return SKIPPED
        run(orca)
        status = 0
    except Failure as e:
        print("FAILED: %s" % e)
    finally:
        if orca:
            orca.stop()
            said = orca.spoken()
            if args.transcript:
                with open(args.transcript, "w", encoding="utf-8") as f:
                    f.write("\n".join(said) + "\n")
            if status != 0:
                print("--- Orca said ---\n" + "\n".join(said[-60:]))
        korvane.stop()
        site.stop()
    output = korvane.output()
    if "ERROR: AddressSanitizer" in output or "runtime error:" in output:
        print("korvane's sanitizers reported an error")
        status = 1
    if status != 0 and output:
        sys.stdout.write("--- korvane's console ---\n" + output[-4000:] + "\n")
    if status == 0:
        print("orca task: passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
