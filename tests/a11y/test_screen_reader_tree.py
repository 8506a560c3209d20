#!/usr/bin/python3
"""What a screen reader reads of the windows, read over AT-SPI as Orca reads it.

Run by run_on_accessibility_bus.sh (a session bus, the accessibility bus, Xvfb); needs Debian's
python3-pyatspi, at-spi2-core, dbus-daemon, xvfb and xdotool. Drives the test host: the device dialog,
then the main window over an in-memory MIDI system.
    test_screen_reader_tree.py HOST_PROGRAM
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TIMEOUT_SECONDS = 20


class Failure(Exception):
    pass


def pump_until(predicate, what):
    """Handles bus events until predicate() gives something true, and returns that."""
    deadline = time.monotonic() + TIMEOUT_SECONDS
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        if not context.iteration(False):
            time.sleep(0.01)
    raise Failure("timed out waiting for " + (what() if callable(what) else what))


def check(condition, message):
    if not condition:
        raise Failure(message)


def find(root, predicate):
    if predicate(root):
        return root
    for child in root:
        if child is not None:
            found = find(child, predicate)
            if found is not None:
                return found
    return None


def named(root, role, name):
    return find(root, lambda o: o.getRole() == role and o.name == name)


def labelled_by(obj):
    return [relation.getTarget(i).name for relation in obj.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for i in range(relation.getNTargets())]


def states(obj):
    return obj.getState()


def press(obj, action_name):
    actions = obj.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    check(action_name in names, "%s has no action %s: %s" % (obj.name, action_name, names))
    actions.doAction(names.index(action_name))


class Events:
    """The events a screen reader hears of, as (type, source, any_data, the source's name then)."""

    def __init__(self):
        self.seen = []
        pyatspi.Registry.registerEventListener(
            self._on_event, "object:state-changed:showing",
            "object:property-change:accessible-description", "object:property-change:accessible-name")

    def _on_event(self, event):
        # A reader looks at the source of each event it hears of, as Orca does, and so keeps
        # what it saw of it.
        event.source.getState()
        self.seen.append((event.type, event.source, event.any_data, event.source.name))

    def wait_for(self, event_type, source, what):
        def matching():
            return [e for e in self.seen if e[0] == event_type and e[1] == source]
        return pump_until(matching, what)


def entry(device_list):
    """A list's value as Orca finds it: the list's text (Qt 6.4 gives its open list no selection)."""
    text = device_list.queryText()
    return text.getText(0, text.characterCount)


def times_said_as_notification(events, sentence):
    return sum(1 for e in events.seen if e[0] == "object:state-changed:showing"
               and e[1].getRole() == pyatspi.ROLE_NOTIFICATION and e[3] == sentence)


def check_dialog(app, events):
    dialog = pump_until(lambda: named(app, pyatspi.ROLE_DIALOG, "MIDI Devices"), "the device dialog")
    lists = [o for o in dialog if o.getRole() == pyatspi.ROLE_COMBO_BOX]
    check([labelled_by(o) for o in lists] == [["MIDI In Device"], ["MIDI Out Device"]],
          "the device lists are labelled by %s" % [labelled_by(o) for o in lists])
    # Each list reads its entry as its value, from the first opening on, and once: no description
    # repeats it.
    check([entry(o) for o in lists] == ["Keys", "Synth"], "the device lists read %s" % [entry(o) for o in lists])
    check([o.description for o in lists] == ["", ""], "the device lists describe %s" % [o.description for o in lists])

    # A step through the closed input list is said, each new entry once.
    subprocess.run(["xdotool", "search", "--name", "^MIDI Devices$", "windowfocus"], check=True,
                   timeout=TIMEOUT_SECONDS)
    pump_until(lambda: states(lists[0]).contains(pyatspi.STATE_FOCUSED), "the input list to have the focus")
    for key, sentence in [("Down", "Sonvue In"), ("Up", "Keys")]:
        subprocess.run(["xdotool", "key", key], check=True, timeout=TIMEOUT_SECONDS)
        pump_until(lambda: times_said_as_notification(events, sentence), "%s to say %r" % (key, sentence))
        check(entry(lists[0]) == sentence, "after %s the input list reads %r" % (key, entry(lists[0])))
        check(times_said_as_notification(events, sentence) == 1, "%r was said more than once" % sentence)
    return dialog


def check_port_states(frame, events):
    """Ok opened both ports: each read-out is named by its caption, describes its new state and
    then shows itself, which a screen reader speaks as a notification, once. A review of the
    window reads it: it is showing and visible, and its text is the sentence."""
    readouts = []
    for name, sentence in [("Midi In Status", "Input receiving"), ("Midi Out Status", "Output open")]:
        readout = pump_until(lambda: named(frame, pyatspi.ROLE_NOTIFICATION, name), "the read-out " + name)
        check(labelled_by(readout) == [name], "%s is labelled by %s" % (name, labelled_by(readout)))
        readouts.append(readout)

        def announced():
            kinds = [e[0] for e in events.seen if e[1] == readout]
            described = "object:property-change:accessible-description"
            if readout.description != sentence or described not in kinds:
                return False
            last_description = len(kinds) - 1 - kinds[::-1].index(described)
            return "object:state-changed:showing" in kinds[last_description:]
        pump_until(announced, lambda: "%s to announce %r, not %r" % (name, sentence, readout.description))
        shown = [s for s in (pyatspi.STATE_SHOWING, pyatspi.STATE_VISIBLE) if states(readout).contains(s)]
        check(len(shown) == 2, "%s is not showing and visible to a review: %s" % (name, shown))
        check(readout.queryText().getText(0, -1) == sentence,
              "%s reads %r in a review" % (name, readout.queryText().getText(0, -1)))
    # The window checks the ports every tenth of a second: a few checks later, still one each.
    settled = time.monotonic() + 1
    pump_until(lambda: time.monotonic() > settled, "the port checks")
    for readout in readouts:
        announcements = sum(1 for e in events.seen if e[1] == readout and e[0] == "object:state-changed:showing")
        check(announcements == 1, "%s was announced %d times" % (readout.name, announcements))


def check_display(frame, host):
    display = pump_until(lambda: named(frame, pyatspi.ROLE_TEXT, "Midi In Display"), "the display")
    check_box = named(frame, pyatspi.ROLE_CHECK_BOX, "Display Midi Input?")
    check(check_box is not None, "no check box Display Midi Input?")
    check(not states(check_box).contains(pyatspi.STATE_CHECKED), "Display Midi Input? starts checked")
    press(check_box, "Toggle")
    pump_until(lambda: states(check_box).contains(pyatspi.STATE_CHECKED), "Display Midi Input? to be checked")

    host.stdin.write("90 3C 64\n90 3E 64\n")
    host.stdin.flush()
    text = display.queryText()
    pump_until(lambda: text.getText(0, -1) == "90 3C 64\n90 3E 64\n",
               lambda: "the display's lines, not %r" % text.getText(0, -1))
    first = text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START)
    second = text.getTextAtOffset(len("90 3C 64\n"), pyatspi.TEXT_BOUNDARY_LINE_START)
    check(first[0].rstrip("\n") == "90 3C 64" and second[0].rstrip("\n") == "90 3E 64",
          "the display's lines read %r and %r" % (first[0], second[0]))
    first_top = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)[1]
    second_top = text.getCharacterExtents(second[1], pyatspi.DESKTOP_COORDS)[1]
    check(second_top > first_top, "the second line is not below the first: %d, %d" % (first_top, second_top))


def check_options(frame):
    for caption, checked in [("Prevent Duplicate Notes?", True), ("Disable GM/XG/GS Resets?", False)]:
        item = find(frame, lambda o: o.name == caption)
        check(item is not None, "no menu item " + caption)
        check(item.getRole() == pyatspi.ROLE_CHECK_MENU_ITEM or states(item).contains(pyatspi.STATE_CHECKABLE)
              or item.getRole() == pyatspi.ROLE_CHECK_BOX,
              "%s reads as a command: %s" % (caption, item.getRoleName()))
        check(states(item).contains(pyatspi.STATE_CHECKED) == checked, "%s checked is not %s" % (caption, checked))
        press(item, "Toggle")  # choosing an option inverts its check mark
        # Qt tells no change of a menu item's check mark: the item is read afresh, as a reader
        # reads it when the menu opens again.
        pump_until(lambda: item.clear_cache() or states(item).contains(pyatspi.STATE_CHECKED) != checked,
                   caption + " to toggle")


def check_count_key(frame, events):
    """F2 on the window shows the count in the caption, which a reader hears as the window's name."""
    # No window manager gives the window the keyboard focus: xdotool does, as a click would.
    subprocess.run(["xdotool", "search", "--name", "^MIDI Input Monitor$", "windowfocus"], check=True,
                   timeout=TIMEOUT_SECONDS)
    # Without a window manager Qt tells no activation: the window is read afresh.
    pump_until(lambda: frame.clear_cache() or states(frame).contains(pyatspi.STATE_ACTIVE),
               "the main window to be active")
    subprocess.run(["xdotool", "key", "F2"], check=True, timeout=TIMEOUT_SECONDS)
    caption = "Error in Note On - count:  0"
    events.wait_for("object:property-change:accessible-name", frame, "the caption's change after F2")
    check(frame.name == caption, "the caption after F2 is %r" % frame.name)
    # Orca cannot read that name change, so the window also says the caption as a notification.
    pump_until(lambda: times_said_as_notification(events, caption), "the caption said as a notification")


def main():
    """Runs the checks inside AT-SPI's own event loop, as a screen reader does: the client then
    keeps what it learnt of an object (its states, say) and updates it only from events."""
    status = []

    def run():
        # An error in a check (an interface the program lacks, say) must end the loop too.
        try:
            status.append(check_program())
        finally:
            pyatspi.Registry.stop()
        return False
    GLib.idle_add(run)
    pyatspi.Registry.start()
    return status[0] if status else 1


def check_program():
    events = Events()
    host = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, text=True)
    try:
        app_name = os.path.basename(sys.argv[1])
        def published():
            check(host.poll() is None, "the program ended with status %s" % host.returncode)
            return next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == app_name), None)
        app = pump_until(published, "the program on the accessibility bus")
        dialog = check_dialog(app, events)
        press(named(dialog, pyatspi.ROLE_PUSH_BUTTON, "Ok"), "Press")
        frame = pump_until(lambda: find(app, lambda o: o.getRole() == pyatspi.ROLE_FRAME
                                         and states(o).contains(pyatspi.STATE_SHOWING)), "the main window")
        check(frame.name == "MIDI Input Monitor", "the main window is named %r" % frame.name)
        check_port_states(frame, events)
        check_display(frame, host)
        check_options(frame)
        check_count_key(frame, events)
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        host.kill()
        host.wait()
    print("screen reader tree: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
