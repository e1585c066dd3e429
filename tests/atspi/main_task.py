"""The main task as a screen-reader user does it, through AT-SPI alone: a grade, a week and a
subject, two lessons from the picker, the start button, then each row's state and the summary.
Objects are found by accessible role and name and used by their actions; no coordinates."""

import argparse
import os
import sys
import tempfile
import time
import traceback

from processes import start_demo_site, start_korvane, wait_for_window

WINDOW = "Selvara课程下载工具"
NAME_CHANGED = "object:property-change:accessible-name"
DESCRIPTION_CHANGED = "object:property-change:accessible-description"


class Transcript:
    """What the run did and heard, step by step; with --dump also the tree after each step."""

    def __init__(self, path, survey):
        self.out = open(path, "w", encoding="utf-8") if path else None
        self.survey = survey

    def step(self, title, app=None):
        line = "== " + title
        print(line, flush=True)
        if self.out:
            self.out.write(line + "\n")
            if app is not None:
                dump(app, self.out)
            self.out.flush()

    def expect(self, condition, text):
        """A fault of what is heard: fails the run, or with --survey is only written down."""
        if condition:
            return
        if not self.survey:
            raise Failure(text)
        self.say("NOT AS IT SHOULD BE: " + text)

    def say(self, text):
        print("   " + text, flush=True)
        if self.out:
            self.out.write("   " + text + "\n")


def heard(acc):
    """Name, role, description and the states a screen reader speaks with them."""
    parts = [repr(acc.name), acc.getRoleName()]
    if acc.description:
        parts.append("description " + repr(acc.description))
    for state, word in ((pyatspi.STATE_CHECKED, "checked"), (pyatspi.STATE_SELECTED, "selected")):
        if has_state(acc, state):
            parts.append(word)
    labels = labelled_by(acc)
    if labels:
        parts.insert(0, "labelled by %r" % labels[0])
    return ", ".join(parts)


def lesson_of(cell):
    """A row's lesson cell is heard with the row's state after the lesson."""
    tail = "，" + cell.description
    return cell.name[:-len(tail)] if cell.description and cell.name.endswith(tail) else cell.name


def status_line(window):
    bar = find(window, "status bar")
    return find(bar, "label") if bar else None


def run(args, log):
    events = Events()
    app = find_application("korvane", 60)
    window = wait_for("the main window", lambda: find(app, "frame", WINDOW), 30)
    log.step("start", app)
    log.say("status line: " + heard(status_line(window)))

    # A grade, by its own action: the group is heard by its title.
    primary = find(window, "panel", "小学")
    log.expect(primary is not None, "no group heard as 小学")
    grade = find(primary or window, "radio button", "三年级")
    folder = find(window, "text")
    log.expect(folder.name == "保存地址：", "the folder field is heard as %r" % folder.name)
    do_action(grade, "Toggle")
    week_list = find(window, "combo box", predicate=lambda a: "日期选择：" in labelled_by(a))
    log.expect(week_list is not None, "no combo box labelled by 日期选择：")
    week_list = week_list or find(window, "combo box")
    items = wait_for("the grade's weeks in the week list",
                     lambda: [i for i in find_all(week_list, "list item") if i.name != "请选择"], 30)
    log.step("grade chosen with Toggle", app)
    log.say("grade: " + heard(grade))
    log.say("week list: " + heard(week_list) + ", %d weeks" % len(items))
    if not has_state(grade, pyatspi.STATE_CHECKED):
        raise Failure("三年级 is not checked")

    week_item = items[1]
    week = week_item.name
    do_action(week_item, "Toggle")
    wait_for("the week shown in the week list", lambda: week_list.name == week, 30)
    # The week's page offers no physics in grade three: its button goes grey once it is read.
    physics = find(window, "push button", "物理")
    wait_for("the week's catalogue", lambda: not has_state(physics, pyatspi.STATE_SENSITIVE), 30)
    log.step("week chosen with its item's Toggle: " + week, app)
    log.say("week list: " + heard(week_list))

    do_action(find(window, "push button", "数学"), "Press")
    title = "三年级-%s-数学" % week
    picker = wait_for("the picker " + title, lambda: find(app, "frame", title), 30)
    table = wait_for("the picker's lesson table", lambda: find(picker, "table", "课程列表"), 10)
    cells = [c for c in find_all(table, "table cell") if c.name]
    log.step("subject chosen with Press: picker " + title, app)
    if len(cells) < 2:
        raise Failure("the picker lists %d lessons" % len(cells))
    leaked = [c.name for c in cells if "#" in c.name or ".html" in c.name]
    log.expect(not leaked, "picker cells read out their page path: %r" % leaked[:3])
    chosen = cells[:2]
    titles = [c.name for c in chosen]
    for cell in chosen:
        log.say("picker cell: " + heard(cell))
        do_action(cell, "Press")

    main_table = find(window, "table", "已选课程")
    if main_table is None:
        raise Failure("no table named 已选课程")
    wait_for("two rows with their 删除 buttons",
             lambda: len(find_all(main_table, "push button", "删除")) == 2, 30)
    log.step("two lessons added with Press", app)
    for button in find_all(main_table, "push button", "删除"):
        log.say("row button: " + heard(button))

    events.renew()
    started = time.monotonic()
    do_action(find(window, "push button", "开始下载"), "Press")
    line = status_line(window)
    summary = wait_for("the batch's summary in the status line",
                       lambda: line.name if line.name.startswith("下载") and "结束" in line.name
                       else None, 240)
    pump(0.5)
    log.step("batch ended", app)
    log.say("status line: " + heard(line))
    expected = "下载结束：已下载 2 个，跳过 0 个，失败 0 个。"
    if not summary.startswith(expected):
        raise Failure("summary %r, expected it to begin with %r" % (summary, expected))

    for t in titles:
        cell = find(main_table, "table cell", predicate=lambda c, t=t: lesson_of(c).endswith(t))
        if cell is None:
            raise Failure("no row for %r" % t)
        log.say("row: " + heard(cell))
        if cell.description != "已下载":
            raise Failure("row %r says %r, not 已下载" % (t, cell.description))

    # The status line was announced: the batch's start (progress, at most every 10 s) and its
    # summary; every segment announced would be several a second.
    announced = events.count(NAME_CHANGED, "label", since=started)
    allowed = 2 + int((time.monotonic() - started) / 10)
    log.say("status line announcements during the batch: %d (at most %d)" % (announced, allowed))
    if not 2 <= announced <= allowed:
        raise Failure("%d announcements of the status line, expected 2 to %d"
                      % (announced, allowed))
    described = events.count(DESCRIPTION_CHANGED, "table cell", since=started)
    log.say("row description changes heard: %d" % described)
    if described < 2:
        raise Failure("the rows' outcomes were not announced")

    # The summary's links are in the tree and can be followed.
    links = wait_for("the summary's links", lambda: find_all(line, "link"), 10)
    log.say("links: %r" % [l.name for l in links])
    convert = [l for l in links if l.name == "转换为通用 MP4 格式"]
    if convert:
        do_action(convert[0], "Press")
        wait_for("the conversion's end",
                 lambda: line.name.startswith("转换结束"), 120)
        log.say("after the link: " + heard(line))
        # The question that follows a first conversion, answered by its button.
        box = wait_for("the question after the conversion",
                       lambda: find(app, "alert") or find(app, "dialog"), 30)
        no = wait_for("its No button", lambda: find(box, "push button", "No"), 10)
        do_action(no, "Press")
        wait_for("the question to close", lambda: not (find(app, "alert") or find(app, "dialog")),
                 30)
    log.step("done", app)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", required=True)
    parser.add_argument("--demo-site", required=True)
    parser.add_argument("--dump", help="write the accessible tree after each step here")
    parser.add_argument("--survey", action="store_true",
                        help="write down what is not heard as it should be, and go on")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="korvane-atspi-")
    site, url = start_demo_site(args.demo_site)
    korvane = start_korvane(args.korvane, url, home)
    # Only now the accessibility bus: korvane has to be there when it comes up.
    try:
        wait_for_window(korvane, "korvane", 60)
    except Exception:
        korvane.stop()
        site.stop()
        raise
    global pyatspi, Events, Failure, children, do_action, dump, find, find_all
    global find_application, has_state, labelled_by, pump, wait_for
    import pyatspi
    from korvane_atspi import (Events, Failure, children, do_action, dump, find, find_all,
                               find_application, has_state, labelled_by, pump, wait_for)
    log = Transcript(args.dump, args.survey)
    status = 1
    try:
        run(args, log)
        status = 0
    except Exception as e:
        traceback.print_exc()
        log.say("FAILED: %s" % e)
        try:
            log.step("tree at the failure", find_application("korvane", 5))
        except Exception:
            pass
    finally:
        korvane.stop()
        site.stop()
    output = korvane.output()
    # A build with sanitizers reports on the console what went wrong inside.
    if "ERROR: AddressSanitizer" in output or "runtime error:" in output:
        print("korvane's sanitizers reported an error")
        status = 1
    if status != 0 and output:
        sys.stdout.write("--- korvane's console ---\n" + output[-6000:] + "\n")
    if status == 0:
        print("atspi main task: passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
