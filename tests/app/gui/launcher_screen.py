#!/usr/bin/env python3
"""Drives the real launcher on the current X display (with a window manager)
and prints what a player would see, one "key=value" line per fact.

Usage: launcher_screen.py MODE LAUNCHER INSTALL_DIR OUT_DIR SOURCE_DIR

MODE "main": the launcher runs with --quiet; its main window is measured
(screen, client area, frame extents), its icon compared with the program's
icon in res/Images.xpm.inc, a screenshot saved as OUT_DIR/main.png once the
start page is painted; then F1 is pressed twice (once with the focus where
the window manager put it, once after a click into the page), each time
looking for the about box; Escape ends the program.
MODE "repaint": as "main", then the Tools sheet, the right-click menu, the
about box, the page's own drop-down list (a <select> at its top left) and
its tooltip (a title on a block 100 to 280 pixels down) are each shown over the page and taken away again,
with the page's pixels counted while covered and after
(OUT_DIR/repaint-*.png).

The launcher draws its pages as on a player's desktop: the test wrapper's
WEBKIT_DISABLE_COMPOSITING_MODE is not passed on.
MODE "terms": the launcher runs without --quiet; the terms window's icon is
compared, a screenshot saved as OUT_DIR/terms.png, and its close box ends
the program.
MODE "dialogs": a first start without a chosen language. Each window on the
way is measured (NAME_screen, NAME_outer: its place and size with its frame),
pictured (OUT_DIR/dialogs-NAME.png) and ended by a click at the place of the
button at its bottom right (of the terms window, the one left of it), as a
player would: the language dialog, the terms window, then from the main
window the about box (F1) and the Tools sheet with each of its pages. A
click that misses leaves the window open: NAME_closed=0. Without a window
manager (KEL_GUI_NO_WM=1), where no window takes the keyboard, only the
language dialog and the terms window are seen; the main window is closed
by its close box.
"""
import os
import re
import subprocess
import sys
import time

MAIN_TITLE = "^Quorvane Vuzizura - Trailgate$"
TERMS_TITLE = "^Quorvane Vuzizura Account Terms of Use \\(ToU\\)$"
ABOUT_TITLE = "^About Trailgate$"
PAGE_COLOUR = "#204080"


def run(*args, timeout=30):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def find_window(title, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r = run("xdotool", "search", "--onlyvisible", "--name", title)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    return None



def window_gone(title):
    """True once no window has `title`, asked for about ten seconds."""
    for _ in range(100):
        if find_window(title, 0.1) is None:
            return True
    return False

def shot(path):
    run("import", "-window", "root", path)


def colour_count(path, hexcolour):
    r = run("convert", path, "-format", "%c", "histogram:info:-")
    for line in r.stdout.splitlines():
        if hexcolour in line:
            return int(line.split(":")[0])
    return 0


def xpm_icons(source):
    """The program's icon sizes as {(w, h): [(r, g, b) or None, ...]}."""
    text = open(os.path.join(source, "res", "Images.xpm.inc")).read()
    icons = {}
    for body in re.findall(r"kIconApp128x\d+\[\] = \{(.*?)\};", text, re.S):
        rows = re.findall(r'"([^"]*)"', body)
        w, h, ncolours, cpp = map(int, rows[0].split())
        colours = {}
        for row in rows[1:1 + ncolours]:
            code, _, value = row[:cpp], row[cpp:], row.split()[-1]
            colours[code] = None if value == "None" else tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
        pixels = []
        for row in rows[1 + ncolours:]:
            pixels += [colours[row[i:i + cpp]] for i in range(0, len(row), cpp)]
        icons[(w, h)] = pixels
    return icons


def window_icons(wid):
    """_NET_WM_ICON as {(w, h): [ARGB, ...]}."""
    r = run("xprop", "-id", wid, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
    if "=" not in r.stdout:
        return {}
    values = [int(v) for v in r.stdout.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return icons


def report_icon(wid, source):
    want = xpm_icons(source)
    have = window_icons(wid)
    print("icon_sizes=" + ",".join("%dx%d" % k for k in sorted(have)))
    same = bool(want) and set(want) <= set(have)
    for size, pixels in want.items():
        for want_px, argb in zip(pixels, have.get(size, [])):
            alpha = (argb >> 24) & 0xFF
            if want_px is None:
                same = same and alpha == 0
            else:
                rgb = ((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF)
                same = same and alpha == 255 and rgb == want_px
    print("icon_is_the_programs=%d" % same)


def geometry(wid):
    info = run("xwininfo", "-id", wid).stdout
    root = run("xwininfo", "-root").stdout
    get = lambda text, key: int(re.search(key + r":\s+(-?\d+)", text).group(1))
    print("screen=%dx%d" % (get(root, "Width"), get(root, "Height")))
    print("client=%d,%d,%d,%d" % (get(info, "Absolute upper-left X"), get(info, "Absolute upper-left Y"),
                                  get(info, "Width"), get(info, "Height")))
    extents = run("xprop", "-id", wid, "-notype", "_NET_FRAME_EXTENTS").stdout
    numbers = re.findall(r"\d+", extents.split("=", 1)[1]) if "=" in extents else ["0"] * 4
    print("frame=" + ",".join(numbers))


def outer_box(wid):
    """The window's place and size with its frame, and the screen's size."""
    info = run("xwininfo", "-id", wid).stdout
    root = run("xwininfo", "-root").stdout
    get = lambda text, key: int(re.search(key + r":\s+(-?\d+)", text).group(1))
    extents = run("xprop", "-id", wid, "-notype", "_NET_FRAME_EXTENTS").stdout
    left, right, top, bottom = (map(int, re.findall(r"\d+", extents.split("=", 1)[1])) if "=" in extents
                                else (0, 0, 0, 0))
    x, y = get(info, "Absolute upper-left X"), get(info, "Absolute upper-left Y")
    w, h = get(info, "Width"), get(info, "Height")
    return (get(root, "Width"), get(root, "Height")), (x - left, y - top, w + left + right, h + top + bottom), (w, h)


def dialog_step(name, title, out, button_from_right):
    """Measures the window called `title`, pictures it and clicks its button
    whose right edge is `button_from_right` pixels left of the client area's
    right edge (the buttons sit in a row at the bottom right)."""
    wid = find_window(title, 30)
    print("%s_shown=%d" % (name, wid is not None))
    if wid is None:
        return
    time.sleep(1)
    screen, outer, client = outer_box(wid)
    print("%s_screen=%dx%d" % ((name,) + screen))
    print("%s_outer=%d,%d,%d,%d" % ((name,) + outer))
    shot(os.path.join(out, "dialogs-%s.png" % name))
    # 20 pixels into the button from its right edge, 16 up from the bottom.
    run("xdotool", "mousemove", "--window", wid, str(client[0] - button_from_right - 20), str(client[1] - 16 - 8),
        "click", "1")
    print("%s_closed=%d" % (name, window_gone(title)))


def dialogs(out, source):
    print("window=%d" % (find_window("^Quorvane Vuzizura$", 60) is not None))
    dialog_step("language", "^Quorvane Vuzizura$", out, 12)
    # Decline is the rightmost button, Accept (at least 110 wide) left of it.
    dialog_step("terms", TERMS_TITLE, out, 12 + 110 + 12)
    main = find_window(MAIN_TITLE, 60)
    print("main_shown=%d" % (main is not None))
    if main is None:
        return
    if os.environ.get("KEL_GUI_NO_WM") == "1":
        run("python3", os.path.join(source, "tools", "x11", "close_window.py"), main)
        return
    time.sleep(1)
    run("xdotool", "key", "F1")
    dialog_step("about", ABOUT_TITLE, out, 12)
    run("xdotool", "mousemove", "--window", main, "120", "38", "click", "1")
    tools = find_window("^Tools$", 15)
    if tools is not None:
        # Onto the first tab: the arrow keys then go from page to page.
        time.sleep(1)
        run("xdotool", "mousemove", "--window", tools, "50", "26", "click", "1")
        for page in ("tools-options", "tools-folders"):
            time.sleep(1)
            screen, outer, client = outer_box(tools)
            print("%s_outer=%d,%d,%d,%d" % ((page,) + outer))
            shot(os.path.join(out, "dialogs-%s.png" % page))
            run("xdotool", "key", "Right")
    dialog_step("tools-planets", "^Tools$", out, 10)
    run("xdotool", "key", "Escape")


def about_by_f1(label):
    run("xdotool", "key", "F1")
    about = find_window(ABOUT_TITLE, 10)
    print("%s=%d" % (label, about is not None))
    if about is not None:
        run("xdotool", "key", "Escape")
        print("%s_closed=%d" % (label, window_gone(ABOUT_TITLE)))


def page_after(label, picture_dir, open_it, close_it, title):
    """Opens something over the page, closes it and counts the page's pixels."""
    open_it()
    if title is not None:
        print("%s_shown=%d" % (label, find_window(title, 15) is not None))
    time.sleep(1)
    covered = os.path.join(picture_dir, "repaint-%s-open.png" % label)
    shot(covered)
    print("%s_covered_pixels=%d" % (label, colour_count(covered, PAGE_COLOUR)))
    close_it()
    if title is not None:
        for _ in range(100):
            if find_window(title, 0.1) is None:
                break
    time.sleep(1.5)
    picture = os.path.join(picture_dir, "repaint-%s.png" % label)
    shot(picture)
    print("%s_page_pixels=%d" % (label, colour_count(picture, PAGE_COLOUR)))


def close_by_title(title, source):
    wid = find_window(title, 1)
    if wid is not None:
        run("python3", os.path.join(source, "tools", "x11", "close_window.py"), wid)


def repaint_checks(wid, out, source):
    click = lambda x, y, button: run("xdotool", "mousemove", "--window", wid, str(x), str(y), "click", str(button))
    page_after("tools", out, lambda: click(120, 38, 1), lambda: close_by_title("^Tools$", source), "^Tools$")
    page_after("menu", out, lambda: click(230, 200, 3), lambda: run("xdotool", "key", "Escape"), None)
    page_after("about", out, lambda: run("xdotool", "key", "F1"), lambda: close_by_title(ABOUT_TITLE, source),
               ABOUT_TITLE)
    page_after("list", out, lambda: click(260, 10, 1), lambda: run("xdotool", "key", "Escape"), None)
    move = lambda x, y: run("xdotool", "mousemove", "--window", wid, str(x), str(y))
    page_after("tooltip", out, lambda: (move(400, 200), time.sleep(0.3), move(410, 210), time.sleep(2)),
               lambda: move(100, 300), None)


def main():
    mode, launcher, install, out, source = sys.argv[1:6]
    args = [launcher] if mode in ("terms", "dialogs") else [launcher, "--quiet"]
    with open(os.path.join(out, mode + "-launcher.log"), "w") as log:
        env = dict(os.environ)
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        proc = subprocess.Popen(args, cwd=install, stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        if mode == "dialogs":
            dialogs(out, source)
            proc.wait(timeout=60)
            print("exit=%d" % proc.returncode)
            return
        wid = find_window(TERMS_TITLE if mode == "terms" else MAIN_TITLE, 60)
        print("window=%d" % (wid is not None))
        if wid is None:
            return
        picture = os.path.join(out, mode + ".png")
        # Wait for pixels, not for the load event.
        for _ in range(100):
            shot(picture)
            if mode == "terms" or colour_count(picture, PAGE_COLOUR) >= 10000:
                break
            time.sleep(0.2)
        print("page_pixels=%d" % colour_count(picture, PAGE_COLOUR))
        report_icon(wid, source)
        if mode == "repaint":
            time.sleep(1)
            shot(picture)
            print("page_pixels=%d" % colour_count(picture, PAGE_COLOUR))
            repaint_checks(wid, out, source)
            run("xdotool", "key", "Escape")
        elif mode == "main":
            geometry(wid)
            about_by_f1("about_by_f1")
            # Into the page: the web view takes the keyboard focus.
            run("xdotool", "mousemove", "--window", wid, "400", "150", "click", "1")
            time.sleep(0.5)
            about_by_f1("about_by_f1_in_page")
            run("xdotool", "key", "Escape")
        else:
            time.sleep(1)
            run("python3", os.path.join(source, "tools", "x11", "close_window.py"), wid)
        proc.wait(timeout=60)
        print("exit=%d" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
