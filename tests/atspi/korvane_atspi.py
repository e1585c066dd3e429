"""Drives korvane as an assistive tool does: over AT-SPI, by accessible names, roles and
actions only. Every wait has its own deadline, so a fault fails the run instead of hanging."""

import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402


class Failure(Exception):
    pass


def pump(seconds=0.0):
    """Lets AT-SPI events in, for `seconds` at most."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, check, timeout):
    """check() until it gives something true; fails with `what` after `timeout` seconds."""
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        pump()
        try:
            found = check()
            if found:
                return found
        except Exception as e:  # an object may go while it is read
            last_error = e
        time.sleep(0.05)
    raise Failure("timed out after %gs waiting for %s%s" % (
        timeout, what, " (last error: %s)" % last_error if last_error else ""))


def role(acc):
    return acc.getRoleName()


def children(acc):
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


def walk(acc):
    yield acc
    for c in children(acc):
        if c is not None:
            yield from walk(c)


def find_all(root, role_name, name=None, predicate=None):
    found = []
    for acc in walk(root):
        if role(acc) != role_name:
            continue
        if name is not None and acc.name != name:
            continue
        if predicate and not predicate(acc):
            continue
        found.append(acc)
    return found


def find(root, role_name, name=None, predicate=None):
    found = find_all(root, role_name, name, predicate)
    return found[0] if found else None


def states(acc):
    return acc.getState()


def has_state(acc, state):
    return states(acc).contains(state)


def action_names(acc):
    try:
        a = acc.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def do_action(acc, name):
    a = acc.queryAction()
    names = [a.getName(i) for i in range(a.nActions)]
    if name not in names:
        raise Failure("%s %r offers %s, not %s" % (role(acc), acc.name, names, name))
    if not a.doAction(names.index(name)):
        raise Failure("%s on %s %r was refused" % (name, role(acc), acc.name))


def labelled_by(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def dump(acc, out, depth=0):
    """One line per object: role, name, description, states that are heard, actions."""
    heard = [pyatspi.STATE_CHECKED, pyatspi.STATE_SELECTED, pyatspi.STATE_FOCUSED]
    line = "  " * depth + "[%s] %r" % (role(acc), acc.name)
    if acc.description:
        line += " description=%r" % acc.description
    marks = [pyatspi.stateToString(s) for s in heard if has_state(acc, s)]
    if not has_state(acc, pyatspi.STATE_SENSITIVE):
        marks.append("insensitive")
    if marks:
        line += " states=%s" % ",".join(marks)
    labels = labelled_by(acc)
    if labels:
        line += " labelled-by=%r" % labels
    actions = action_names(acc)
    if actions:
        line += " actions=%s" % actions
    out.write(line + "\n")
    for c in children(acc):
        if c is not None:
            dump(c, out, depth + 1)


class Events:
    """Name and description changes as a screen reader receives them."""

    kinds = ["object:property-change:accessible-name",
             "object:property-change:accessible-description"]

    def __init__(self):
        self.seen = []
        for kind in self.kinds:
            pyatspi.Registry.registerEventListener(self.on_event, kind)

    def renew(self):
        # An application learns which events are listened for from the registry's signal; one
        # that joined the bus while the listeners were being registered may have missed it.
        for kind in self.kinds:
            pyatspi.Registry.deregisterEventListener(self.on_event, kind)
            pyatspi.Registry.registerEventListener(self.on_event, kind)

    def on_event(self, event):
        # The event names its source; what it says is read from there.
        try:
            self.seen.append((event.type, role(event.source), time.monotonic()))
        except Exception:
            pass

    def count(self, kind, role_name, since=0.0):
        return len([1 for (k, r, t) in self.seen if k == kind and r == role_name and t >= since])


def find_application(name, timeout):
    desktop = pyatspi.Registry.getDesktop(0)

    def app():
        for a in children(desktop):
            if a is not None and a.name == name and a.childCount > 0:
                return a
        return None

    return wait_for("application %r on the accessibility bus" % name, app, timeout)
