"""What a screen reader finds in the main window, read over the accessibility
bus as one would: each combo box is labelled by the label beside it ("Ambient
Audio" for the sound, "Set session duration:" for hours and minutes), every
button and check box has a name, no label anywhere in the program is unnamed
or of no size, the chosen programme's button is checked (and only it), and
the description box's text can be read, also after a programme replaced it.

    screenreader.py PATH-TO-VELORIA
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMMES = ["Active Concentration", "Complete Meditation", "Deep Sleep",
              "Deep Thought Meditation", "Dream Sleep", "Morning Wake", "Quick Meditation",
              "Relaxed to Deep Thought", "Relaxed to Complete Meditation",
              "Tired to Deep Sleep", "Tired to Dreaming"]
BOXES = [("Pink Noise", "Ambient Audio"), ("0 h", "Set session duration:"),
         ("5 m", "Set session duration:")]


def related(node, relation_name):
    """Names of the objects node has that relation to."""
    pyatspi = d._pyatspi()
    wanted = getattr(pyatspi, "RELATION_" + relation_name)
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == wanted:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def checked(app):
    """The buttons a screen reader finds checked."""
    return [node.name for node in app.find_all("push button") if d.has_state(node, "checked")]


def main():
    app = d.App(d.program()).start()

    for item, label in BOXES:
        box = app.find("combo box", item)
        if not d.check(box is not None, "a combo box named by its item %r" % item):
            continue
        labels = related(box, "LABELLED_BY")
        d.check(labels == [label], "the %r box is labelled by %r: %s" % (item, label, labels))
    caption = app.find("label", "Ambient Audio")
    d.check(caption is not None and related(caption, "LABEL_FOR") == ["Pink Noise"],
            "'Ambient Audio' is the label for the sound box")
    caption = app.find("label", "Set session duration:")
    d.check(caption is not None and "0 h" in related(caption, "LABEL_FOR"),
            "'Set session duration:' is the label for the hours box")

    buttons = sorted(node.name for node in app.find_all("push button"))
    d.check(buttons == sorted(PROGRAMMES + ["Start"]),
            "every button is named: %s" % buttons)
    boxes = sorted(node.name for node in app.find_all("check box"))
    d.check(boxes == ["Secondary Tone", "Visualizer"], "both check boxes are named: %s" % boxes)

    labels = [(node.name, d.extents(node)) for node in app.find_all("label")]
    bare = [(name, box) for name, box in labels if not name or box[2] <= 0 or box[3] <= 0]
    d.check(labels and not bare, "no label is unnamed or of no size: %s" % bare)

    description = app.find("label", "Programme description")
    text = d.text_of(description) if description else ""
    d.check(text.startswith("Please select a session from the list to the left."),
            "the description's help text reads: %r" % text[:60])
    d.check(checked(app) == [], "no programme is checked before one is chosen: %s" % checked(app))
    app.press(app.button("Deep Sleep"))
    d.check(d.wait_until(lambda: d.text_of(app.find("label", "Programme description"))
                         .startswith("Like the previous program"), 3) is not None,
            "the description box reads the chosen programme's description")
    d.check(checked(app) == ["Deep Sleep"], "the chosen programme is checked: %s" % checked(app))
    for name in ("Morning Wake", "Tired to Dreaming"):
        d.click(app.button(name))
        d.check(d.wait_until(lambda: checked(app) == [name], 3) is not None,
                "only %r is checked once chosen: %s" % (name, checked(app)))

    d.check_clean_exit(app, "screen reader")
    d.finish()


if __name__ == "__main__":
    main()
