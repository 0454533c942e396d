#!/usr/bin/env python3
"""The program's windows as a screen reader meets them, on the test X server.

Each walk starts the real program with a profile of its own and goes through its windows page by
page through AT-SPI alone: every text a sighted user reads on the page is found (the literal texts
of the page's QML files, minus those only shown in other states, plus what the view models fill
in), every button used is pressed through its accessible action and must do what a click does.
The keyboard walks do the same with key presses only (xdotool) and check that Tab reaches every
control of the page.

A new window is one more row in WALKS: how it is opened (command-line arguments, a profile) and
its pages.

Usage: tst_accessiblewalk.py PROGRAM SOURCE_DIR [walk names]
"""

import configparser
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import pyatspi
from gi.repository import Atspi

PROGRAM, SOURCE = sys.argv[1], sys.argv[2]
ONLY = sys.argv[3:]

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_ENTRY,
}


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=15.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # the tree changes under us while a page slides
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


def showing(node):
    """On screen, or in the window but scrolled out of view (a screen reader reads those too)."""
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_VISIBLE) or states.contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None or not showing(child):
            continue
        yield child
        yield from descendants(child)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return ""


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "Glimra":
            # Asked afresh each time: without event listeners a cached tree goes stale as pages change.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def window(title):
    """The window of this title; (title, text): the one of that title that says the text."""
    title, inside = title if isinstance(title, tuple) else (title, None)
    app = application()
    if app is None:
        return None
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title and showing(child):
            if inside is None or inside in readable(child):
                return child
    return None


def readable(win):
    """Everything a screen reader can say about the window: names, descriptions and texts."""
    found = {win.name} if win.name else set()
    for node in descendants(win):
        for value in (node.name, node.description, text_of(node)):
            if value:
                found.add(value)
    return found


def controls(win):
    return [n for n in descendants(win) if n.getRole() in CONTROL_ROLES]


def control(win, name, roles=None):
    for node in controls(win):
        if node.name == name and (roles is None or node.getRole() in roles):
            return node
    return None


def press(win, name, roles=None):
    node = wait_for('control "%s"' % name, lambda: control(win, name, roles))
    action = node.queryAction()
    if action.nActions < 1:
        raise Failure('"%s" has no accessible action' % name)
    if not action.doAction(0):
        raise Failure('"%s" refused its action "%s"' % (name, action.getName(0)))


QML_TEXT = re.compile(r'^\s*(?:text|title|subtitle|description|label|placeholder):\s*"((?:[^"\\]|\\.)+)"\s*$')


def qml_texts(files):
    texts = []
    for name in files:
        with open(os.path.join(SOURCE, "src", name), encoding="utf-8") as f:
            for line in f:
                match = QML_TEXT.match(line)
                if match:
                    text = match.group(1)
                    # As QML reads it: "Delete\u2026" is "Delete…".
                    texts.append(text.encode("ascii").decode("unicode_escape") if "\\" in text else text)
    return texts


class Page:
    """One state of a window: its QML, the texts it shows, and what to do to leave it."""

    def __init__(self, window, qml=(), hidden=(), texts=(), act=None, expect=None):
        self.window = window
        self.qml = list(qml)
        self.hidden = set(hidden)
        self.texts = list(texts)
        self.act = act          # function(win) pressing something
        self.expect = expect    # function(profile) -> truthy once the press did its work

    def expected_texts(self):
        return [t for t in self.qml_texts() if t not in self.hidden] + self.texts

    def qml_texts(self):
        return qml_texts(self.qml)


def heading_shown(title, text):
    return lambda profile: text in readable(window(title))


def window_gone(title):
    return lambda profile: window(title) is None


def setting(key, value):
    def check(profile):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(profile.settings_file)
        for section in parser.sections():
            if parser.get(section, key, fallback=None) == value:
                return True
        return False
    return check


class Profile:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="glimra-a11y-")
        self.settings_file = os.path.join(self.dir, "config", "Glimra", "Glimra.conf")
        self.captures = os.path.join(self.dir, "captures")
        os.makedirs(os.path.dirname(self.settings_file))
        os.makedirs(self.captures)

    @staticmethod
    def forget_destination():
        """The destination is kept in the keyring, which the walks (and the suite) share: each
        walk starts without one, as a new user does."""
        subprocess.run(["secret-tool", "clear", "user", "upload.provider"], check=False)

    @staticmethod
    def uploading_to_app_cloud():
        subprocess.run(["secret-tool", "store", "--label=Glimra destination", "user", "upload.provider",
                        "server", "com.glimra.app", "type", "plaintext"], input=b"customEndpoint", check=True)

    def onboarded_local(self):
        with open(self.settings_file, "w", encoding="utf-8") as f:
            f.write("[General]\ncom.glimra.onboarding.complete=true\ncom.glimra.capture.saveDirectory=%s\n"
                    % self.captures)
        return self

    extra = {}

    def environment(self):
        env = dict(os.environ)
        env.update(self.extra)
        env.update({
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "GLIMRA_UPLOAD_API_KEY": "test-key",
            "QT_ACCESSIBILITY": "1",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        return env

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Program:
    def __init__(self, profile, arguments):
        # Into a file: a pipe nobody reads would stall a program that logs much.
        self.log = open(os.path.join(profile.dir, "glimra.log"), "w+", encoding="utf-8", errors="replace")
        self.process = subprocess.Popen([PROGRAM] + arguments, env=profile.environment(),
                                        stdout=subprocess.DEVNULL, stderr=self.log)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.seek(0)
        text = self.log.read()
        self.log.close()
        if self.process.returncode not in (0, -signal.SIGTERM):
            raise Failure("the program ended with %s:\n%s" % (self.process.returncode, text[-4000:]))
        return text


def settle():
    """A new page slides in over 0.28 s while the old one is still on screen."""
    time.sleep(0.6)


def found(text, texts):
    """Read as it stands, or as the name of the field it labels ("Host: example.com")."""
    return text in texts or any(t.startswith(text + ": ") for t in texts)


def missing_texts(page, texts=None):
    if texts is None:
        texts = readable(window(page.window))
    return [t for t in page.expected_texts() if not found(t, texts)]


def wheel(win, button, times):
    """Scrolls the window's content with the pointer's wheel, the pointer on its left margin."""
    x, y, width, height = win.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + 6), str(y + height // 2),
                    "click", "--repeat", str(times), "--delay", "30", str(button)], check=True)


def scrolled_through(title):
    """What a page taller than its window says, read a screenful at a time: Qt does not expose
    what is scrolled out of view (neither visible nor showing), as screen readers meet it too."""
    win = window(title)
    texts = readable(win)
    for _ in range(20):
        wheel(win, 5, 3)
        time.sleep(0.2)
        more = readable(win)
        if more <= texts:
            break
        texts |= more
    wheel(win, 4, 60)
    time.sleep(0.2)
    return texts


def check_texts(page, win, where):
    try:
        wait_for(where + "'s texts", lambda: not missing_texts(page), timeout=8)
    except Failure:
        missing = missing_texts(page, scrolled_through(page.window))
        if missing:
            raise Failure("%s: not readable through AT-SPI: %s" % (where, missing))


tree_now = ""


def describe(node, depth=0):
    lines = ["  " * depth + "%s %r %r" % (node.getRoleName(), node.name, text_of(node))]
    for child in descendants_once(node):
        lines += describe(child, depth + 1)
    return lines


def descendants_once(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and showing(child):
            yield child


def remember_tree():
    global tree_now
    try:
        tree_now = "\n".join(describe(application()))
    except Exception as error:
        tree_now = "(no tree: %s)" % error


def walk_pages(profile, pages, name):
    for number, page in enumerate(pages):
        where = "%s, page %d (%s)" % (name, number + 1, page.window)
        try:
            win = wait_for(where + "'s window", lambda: window(page.window))
            settle()
            check_texts(page, win, where)
            if page.act:
                page.act(win)
                wait_for(where + ": what the press does", lambda: page.expect(profile))
        except Failure:
            remember_tree()
            raise


# --- The walks -------------------------------------------------------------------------------

MAIN = "Glimra"
SETTINGS = "Settings"

WELCOME = ["onboarding/WelcomeView.qml"]
PERMISSIONS = ["onboarding/PermissionsView.qml", "onboarding/LaunchAtLoginRow.qml", "onboarding/OnboardingView.qml"]
SHORTCUTS = ["shortcuts/ShortcutsView.qml", "onboarding/OnboardingView.qml"]
DESTINATIONS = ["onboarding/DestinationSelectionView.qml", "onboarding/DestinationCard.qml",
                "onboarding/OnboardingView.qml"]
LOCAL = ["onboarding/ConfigureLocalDestinationView.qml", "ui/forms/LocalFolderForm.qml", "onboarding/OnboardingView.qml"]
CUSTOM = ["onboarding/ConfigureCustomDestinationView.qml", "ui/forms/SftpForm.qml", "onboarding/OnboardingView.qml"]
CUSTOM_S3 = ["onboarding/ConfigureCustomDestinationView.qml", "ui/forms/S3Form.qml", "onboarding/OnboardingView.qml"]
# The file dialogs' titles, read once they are open.
HTTP_DIALOGS = {"Import Custom Uploader", "Export Custom Uploader"}
# The bucket form's field for public links, shown once they are chosen.
S3_PUBLIC = {"Public base URL", "https://cdn.example.com"}
CAPTURE = ["capture/CaptureView.qml"]
SETTINGS_QML = ["settings/SettingsView.qml", "ui/forms/LocalFolderForm.qml"]
CAPTURE_BUTTONS = ["Capture Full Screen", "Capture Selected Area", "Capture Window"]
SHORTCUT_TITLES = ["Capture full screen", "Capture selected area", "Capture window"]
# Shown only for a page's other states (a running test, a failure, an S3 form).
CONDITIONAL = {"Testing...", "Retry", "Coming soon"}
APP_CLOUD_NOTE = ("Captures upload to Glimra Cloud. Shareable links are copied to your clipboard. Links expire "
                  "within about a day.")


def pressing(name, roles=None):
    return lambda win: press(win, name, roles)


def scroll_to(win, name):
    """The page scrolled down until the control shows: Qt does not expose controls scrolled out of view."""
    for _ in range(20):
        if control(win, name) is not None:
            return
        wheel(win, 5, 3)
        time.sleep(0.2)


def scrolling_to(name):
    def act(win):
        scroll_to(win, name)
        press(win, name)
    return act


def stepping(combo, action_name, times=1):
    """A list's choice moved through its increase or decrease action, as screen readers do."""
    def act(win):
        node = wait_for('list "%s"' % combo, lambda: control(win, combo, {pyatspi.ROLE_COMBO_BOX}))
        action = node.queryAction()
        index = next((i for i in range(action.nActions) if action.getName(i) == action_name), None)
        if index is None:
            raise Failure('"%s" offers no %s action' % (combo, action_name))
        for _ in range(times):
            if not action.doAction(index):
                raise Failure('"%s" refused its %s action' % (combo, action_name))
    return act


def checked(title, name):
    node = control(window(title), name, {pyatspi.ROLE_RADIO_BUTTON})
    return node is not None and node.getState().contains(pyatspi.STATE_CHECKED)


def chosen(title, name, others):
    """One radio button of a group checked, the others not."""
    return checked(title, name) and not any(checked(title, other) for other in others)


def onboarding_pages():
    return [
        Page(MAIN, WELCOME, act=pressing("Get Started"),
             expect=heading_shown(MAIN, "Permissions")),
        Page(MAIN, PERMISSIONS, act=pressing("Back"),
             expect=heading_shown(MAIN, "Capture, upload, and share screenshots instantly.")),
        Page(MAIN, WELCOME, act=pressing("Get Started"), expect=heading_shown(MAIN, "Permissions")),
        Page(MAIN, PERMISSIONS, texts=["Screen Capture"], act=pressing("Continue"),
             expect=heading_shown(MAIN, "Global Shortcuts")),
        Page(MAIN, SHORTCUTS, act=pressing("Continue"), expect=heading_shown(MAIN, "Select your destination")),
        # A radio button's first action is its toggle: it must choose, as a click does.
        Page(MAIN, DESTINATIONS, hidden={"Supported protocols:"}, act=pressing("Custom", {pyatspi.ROLE_RADIO_BUTTON}),
             expect=lambda profile: chosen(MAIN, "Custom", ["Cloud", "Local"])),
        Page(MAIN, DESTINATIONS, hidden={"Supported protocols:"}, act=pressing("Continue"),
             expect=heading_shown(MAIN, "Configure Destination")),
        Page(MAIN, CUSTOM, hidden=CONDITIONAL, act=pressing("S3", {pyatspi.ROLE_RADIO_BUTTON}),
             expect=heading_shown(MAIN, "Endpoint URL")),
        Page(MAIN, CUSTOM_S3, hidden=CONDITIONAL | S3_PUBLIC, act=pressing("Back"),
             expect=heading_shown(MAIN, "Select your destination")),
        Page(MAIN, DESTINATIONS, hidden={"Supported protocols:"}, act=pressing("Local", {pyatspi.ROLE_RADIO_BUTTON}),
             expect=lambda profile: chosen(MAIN, "Local", ["Cloud", "Custom"])),
        Page(MAIN, DESTINATIONS, hidden={"Supported protocols:"}, act=pressing("Continue"),
             expect=heading_shown(MAIN, "Choose save folder")),
        Page(MAIN, LOCAL, act=pressing("Continue"), expect=heading_shown(MAIN, "Capture Full Screen")),
        # The walk ends in the capture window, in the same window.
        Page(MAIN, CAPTURE, texts=CAPTURE_BUTTONS + ["Destination: local"], hidden=CONDITIONAL,
             act=pressing("Settings"), expect=lambda profile: window(SETTINGS)),
    ]


class Flip:
    """A switch pressed through its action: the setting follows whichever way it stood (the
    onboarding turns "Open at login" on, a profile made by hand has it off)."""

    def __init__(self, name, applied):
        self.name = name
        self.applied = applied  # function(profile) -> whether the setting is on
        self.was = None

    def act(self, win):
        scroll_to(win, self.name)
        node = wait_for('switch "%s"' % self.name, lambda: control(win, self.name, SWITCH_ROLES))
        self.was = node.getState().contains(pyatspi.STATE_CHECKED)
        press(win, self.name, SWITCH_ROLES)

    def expect(self, profile):
        node = control(window(SETTINGS), self.name, SWITCH_ROLES)
        return (self.applied(profile) != self.was
                and node.getState().contains(pyatspi.STATE_CHECKED) != self.was)


SWITCH_ROLES = {pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON}


def autostart_entry(profile):
    return os.path.exists(os.path.join(profile.dir, "config", "autostart", "com.glimra.app.desktop"))


def setting_on(key):
    return lambda profile: setting(key, "true")(profile)


def settings_pages():
    open_at_login = Flip("Open at login", autostart_entry)
    edit_first = Flip("Edit before upload", setting_on("com.glimra.editor.editBeforeUpload"))
    replace = Flip("Replace the original", setting_on("com.glimra.editor.replaceOriginal"))
    return [
        Page(SETTINGS, SETTINGS_QML, hidden={APP_CLOUD_NOTE},
             texts=SHORTCUT_TITLES, act=open_at_login.act, expect=open_at_login.expect),
        Page(SETTINGS, ["ui/forms/LocalFolderForm.qml"], act=stepping("Destination", "Increase"),
             expect=heading_shown(SETTINGS, "Host")),
        # The auth method line belongs to the onboarding's form only.
        Page(SETTINGS, ["ui/forms/SftpForm.qml"], hidden=CONDITIONAL | {"Auth method"},
             texts=["Host", "Port", "Username"],
             act=stepping("Destination", "Increase"),
             expect=heading_shown(SETTINGS, "Endpoint URL")),
        Page(SETTINGS, ["ui/forms/S3Form.qml"], hidden=CONDITIONAL | S3_PUBLIC,
             act=stepping("Destination", "Increase"),
             expect=heading_shown(SETTINGS, "Upload URL")),
        Page(SETTINGS, ["ui/forms/CustomHTTPForm.qml"], hidden=CONDITIONAL | HTTP_DIALOGS,
             act=stepping("Destination", "Decrease", 4),
             expect=heading_shown(SETTINGS, APP_CLOUD_NOTE)),
        Page(SETTINGS, ["settings/SettingsView.qml"], act=scrolling_to("Save Destination"),
             expect=heading_shown(SETTINGS, "Saved")),
        # The editor's two switches, at the end of the page.
        Page(SETTINGS, [], act=edit_first.act, expect=edit_first.expect),
        Page(SETTINGS, [], act=replace.act, expect=replace.expect),
    ]


def walk(name, arguments, pages, onboarded=True, prepare=None):
    """The program started with these arguments, its pages walked in order."""
    def run():
        profile = Profile()
        profile.forget_destination()
        if onboarded:
            profile.onboarded_local()
        finish = prepare(profile) if prepare else None
        try:
            program = Program(profile, arguments)
            try:
                walk_pages(profile, pages(), name)
            finally:
                program.stop()
        finally:
            if finish:
                finish()
            profile.remove()
    return run


# --- Recent Captures ----------------------------------------------------------------------------

HISTORY = "Recent Captures"


def closing_with(key, title):
    def act(win):
        focus_window(title)
        keys(key)
    return act


def history_pages():
    return [
        Page(MAIN, CAPTURE, texts=CAPTURE_BUTTONS, hidden=CONDITIONAL, act=pressing(HISTORY),
             expect=lambda profile: window(HISTORY)),
        # No capture yet: the question before a delete and the notice do not show.
        Page(HISTORY, ["history/HistoryWindow.qml", "history/HistoryView.qml"],
             hidden={"Dismiss", "Delete this capture?", "Cancel", "Delete"},
             texts=["Search", "Captures", "No captures yet. Your captures and their links appear here."],
             act=closing_with("Escape", HISTORY), expect=window_gone(HISTORY)),
    ]


# --- The floating preview -----------------------------------------------------------------------

PREVIEW = "Glimra preview"


class UploadServer:
    """The hosted endpoint on loopback: the first upload fails (503), the next ones succeed."""

    def __init__(self):
        self.uploads = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                server.uploads += 1
                if server.uploads == 1:
                    status, body = 503, b"busy"
                else:
                    status, body = 200, b'{"url": "https://share.example/a11y.png"}'
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self):
        return "http://127.0.0.1:%d/upload" % self.httpd.server_address[1]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


upload_server = None


def serving_uploads(profile):
    global upload_server
    upload_server = UploadServer()
    profile.uploading_to_app_cloud()
    profile.extra = {"GLIMRA_UPLOAD_URL": upload_server.url()}
    return upload_server.stop


def preview_pages():
    return [
        Page(MAIN, CAPTURE, texts=CAPTURE_BUTTONS, hidden=CONDITIONAL, act=pressing("Capture Full Screen"),
             expect=lambda profile: window(PREVIEW) and control(window(PREVIEW), "Retry")),
        # The upload failed: Retry, with the failure's words, and the close button; no copy offer
        # on X11 (only Wayland without data-control asks for a click).
        Page(PREVIEW, ["feedback/PreviewPanel.qml"], hidden={"Click to copy", "\u2715"}, texts=["Close"],
             act=pressing("Retry"),
             expect=lambda profile: upload_server.uploads == 2 and control(window(PREVIEW), "Retry") is None),
        Page(PREVIEW, [], texts=["Close"], act=pressing("Close"), expect=window_gone(PREVIEW)),
    ]


# --- Keyboard only ------------------------------------------------------------------------------

def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), check=True)


def focus_window(title):
    ids = wait_for('window "%s" on the X server' % title, lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
        capture_output=True, text=True).stdout.split())
    subprocess.run(["xdotool", "windowfocus", "--sync", ids[0]], check=True)


def focused(win):
    # The window's content reports the focus too: the control is the one to name.
    for node in controls(win):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def label_of(node):
    """What a screen reader announces a control by: its name, or for a password field, whose name
    Qt withholds, its description."""
    return node.name or node.description


def focused_name(title):
    node = focused(window(title))
    return label_of(node) if node is not None else None


def focusable(win):
    names = []
    for node in controls(win):
        states = node.getState()
        if states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(pyatspi.STATE_SENSITIVE):
            names.append(label_of(node))
    return names


# Disabled buttons Qt 6.4 still reports as sensitive: the screen capture access once granted.
DISABLED = {"Enabled"}


def tab_reaches_every_control(title, where, disabled=()):
    """Tab goes round the page: every enabled control is reached, and it comes back. Qt 6.4
    reports disabled controls as sensitive: the page names those it has switched off."""
    win = window(title)
    wanted = set(focusable(win)) - DISABLED - set(disabled)
    if not wanted:
        raise Failure(where + ": no control to reach")
    start = wait_for(where + ": a control with the keyboard", lambda: focused_name(title))
    reached = [start]
    for _ in range(len(wanted) + 4):
        keys("Tab")
        name = wait_for(where + ": focus after Tab", lambda: focused_name(title))
        reached.append(name)
        if name == start and len(reached) > 2:
            break
    missing = wanted - set(reached)
    if missing:
        raise Failure("%s: Tab never reaches %s (went %s)" % (where, sorted(missing), reached))
    return start


def tab_to(title, name, where):
    for _ in range(40):
        if focused_name(title) == name:
            return
        keys("Tab")
        time.sleep(0.1)
    raise Failure('%s: Tab never reaches "%s"' % (where, name))


def shown(title, text):
    def check():
        if window(title) is None or text not in readable(window(title)):
            return False
        settle()
        return True
    return check


def walk_keyboard():
    profile = Profile()
    profile.forget_destination()
    program = Program(profile, [])
    try:
        walk_keys(program, profile)
    except Failure:
        remember_tree()
        raise
    finally:
        program.stop()
        profile.remove()


def walk_keys(program, profile):
    if True:
        focus_window(MAIN)
        wait_for("the welcome page", shown(MAIN, "Get Started"))
        # The window starts on its first button.
        wait_for('"Get Started" with the keyboard', lambda: focused_name(MAIN) == "Get Started")
        tab_reaches_every_control(MAIN, "welcome")
        tab_to(MAIN, "Get Started", "welcome")
        keys("Return")
        wait_for("the permissions page", shown(MAIN, "Permissions"))
        tab_reaches_every_control(MAIN, "permissions")
        tab_to(MAIN, "Continue", "permissions")
        keys("Return")
        wait_for("the shortcuts page", shown(MAIN, "Global Shortcuts"))
        tab_reaches_every_control(MAIN, "shortcuts")
        # Return on a shortcut field records; Return after the recording goes on to the next control.
        field = next(n.name for n in controls(window(MAIN)) if n.name.startswith("Capture full screen: "))
        tab_to(MAIN, field, "shortcuts")
        keys("Return")
        wait_for("the field recording", lambda: focused_name(MAIN) == "Capture full screen: Press shortcut\u2026")
        keys("ctrl+alt+shift+9")
        wait_for("the shortcut recorded", lambda: focused_name(MAIN).startswith("Capture full screen: ")
                 and focused_name(MAIN) not in (field, "Capture full screen: Press shortcut\u2026"))
        keys("Return")
        wait_for("the focus past the shortcut field",
                 lambda: not (focused_name(MAIN) or "Capture full screen: ").startswith("Capture full screen: "))
        tab_to(MAIN, "Continue", "shortcuts")
        keys("Return")
        wait_for("the destination page", shown(MAIN, "Select your destination"))
        tab_reaches_every_control(MAIN, "destinations")
        # The custom destination's form, and back: its test and Continue wait for the fields.
        tab_to(MAIN, "Custom", "destinations")
        keys("space")
        tab_to(MAIN, "Continue", "destinations")
        keys("Return")
        wait_for("the custom destination page", shown(MAIN, "Configure Destination"))
        tab_reaches_every_control(MAIN, "custom destination", disabled={"Test connection", "Continue"})
        tab_to(MAIN, "Back", "custom destination")
        keys("Return")
        wait_for("the destination page again", shown(MAIN, "Select your destination"))
        tab_to(MAIN, "Local", "destinations")
        keys("space")
        tab_to(MAIN, "Continue", "destinations")
        keys("Return")
        wait_for("the save folder page", shown(MAIN, "Choose save folder"))
        tab_reaches_every_control(MAIN, "save folder")
        tab_to(MAIN, "Continue", "save folder")
        keys("Return")
        wait_for("the capture window", shown(MAIN, "Capture Full Screen"))
        tab_reaches_every_control(MAIN, "capture window")
        tab_to(MAIN, "Settings", "capture window")
        keys("Return")
        wait_for("the settings window", lambda: window(SETTINGS))
        focus_window(SETTINGS)
        # Each destination's form; Save Destination is off until something changes, Test
        # connection until the SFTP fields are filled in.
        tab_reaches_every_control(SETTINGS, "settings, local folder", disabled={"Save Destination"})
        tab_to(SETTINGS, "Destination", "settings")
        keys("Down")
        wait_for("the SFTP form", shown(SETTINGS, "Host"))
        tab_reaches_every_control(SETTINGS, "settings, SFTP", disabled={"Test connection"})
        tab_to(SETTINGS, "Destination", "settings")
        keys("Up", "Up")
        wait_for("the App Cloud note", shown(SETTINGS, APP_CLOUD_NOTE))
        tab_reaches_every_control(SETTINGS, "settings, App Cloud")
        tab_to(SETTINGS, "Save Destination", "settings")
        keys("Return")
        wait_for("the destination saved", shown(SETTINGS, "Saved"))
        # Escape closes the settings, Ctrl+W the main window, Ctrl+Q ends the program.
        keys("Escape")
        wait_for("the settings closed", lambda: window(SETTINGS) is None)
        focus_window(MAIN)
        keys("ctrl+w")
        wait_for("the main window closed", lambda: window(MAIN) is None)
        if program.process.poll() is not None:
            raise Failure("closing the window ended the program")
        subprocess.run([PROGRAM, "--settings"], env=profile.environment(), check=True, timeout=60)
        focus_window(SETTINGS)
        keys("ctrl+q")
        wait_for("the program ended", lambda: program.process.poll() is not None)


# --- The display choice -------------------------------------------------------------------------

DISPLAY_CHOICE = (MAIN, "Choose display to capture")


def two_displays(profile):
    """An X server of the walk's own with two screens of different sizes: a full screen capture
    asks which one."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-screen", "1",
                             "640x480x24", "-nolisten", "tcp"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    profile.extra = {"DISPLAY": ":" + number}

    def stop():
        xvfb.terminate()
        xvfb.wait()
    return stop


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def captured(size):
    def check(profile):
        files = [os.path.join(profile.captures, n) for n in os.listdir(profile.captures) if n.endswith(".png")]
        return window(DISPLAY_CHOICE) is None and any(png_size(f) == size for f in files)
    return check


def display_choice_pages():
    asked = Page(MAIN, CAPTURE, texts=CAPTURE_BUTTONS, hidden=CONDITIONAL, act=pressing("Capture Full Screen"),
                 expect=lambda profile: window(DISPLAY_CHOICE))
    dialog = ["capture/DisplayChoiceDialog.qml"]
    texts = ["Choose display to capture", "Displays are ordered left to right.", "Display 1: screen",
             "Display 2: screen"]
    return [
        asked,
        Page(DISPLAY_CHOICE, dialog, texts=texts, act=pressing("Cancel"), expect=window_gone(DISPLAY_CHOICE)),
        asked,
        # The second screen is the smaller one: the capture is of it.
        Page(DISPLAY_CHOICE, dialog, texts=texts, act=pressing("Display 2: screen"), expect=captured((640, 480))),
    ]


# --- The editor -----------------------------------------------------------------------------------

EDITOR_TOOLS = ["Select", "Arrow", "Line", "Rectangle", "Ellipse", "Pen", "Highlighter", "Text", "Numbered step",
                "Pixelate", "Black out", "Crop"]
EDITOR_PALETTE = ["Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Black", "White"]
EDITOR_WIDTHS = ["Stroke width %d pixels" % width for width in (2, 4, 8, 12)]


def write_png(path, width, height):
    """A picture with something in every pixel, written without any library."""
    import struct
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    rows = b"".join(b"\x00" + b"".join(bytes(((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255))
                                       for x in range(width)) for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def node_named(win, name):
    for node in descendants(win):
        if node.name == name:
            return node
    return None


def is_checked(title, name):
    node = control(window(title), name)
    return node is not None and node.getState().contains(pyatspi.STATE_CHECKED)


def choose_each(title, names, roles=None):
    """Each pressed in turn through its action: it is the one checked then."""
    for name in names:
        press(window(title), name, roles)
        wait_for('"%s" checked' % name,
                 lambda: is_checked(title, name) and not any(is_checked(title, o) for o in names if o != name))


def canvas_width(title):
    x, y, width, height = node_named(window(title), "Capture").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return width


def black_out_with_pointer(title):
    """The Black out tool chosen by its name, then a box dragged on the capture with the pointer."""
    press(window(title), "Black out")
    wait_for('"Black out" checked', lambda: is_checked(title, "Black out"))
    x, y, width, height = node_named(window(title), "Capture").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    middle_x, middle_y = x + width // 2, y + height // 2
    subprocess.run(["xdotool", "mousemove", str(middle_x - 30), str(middle_y - 20), "mousedown", "1",
                    "mousemove", str(middle_x), str(middle_y), "mousemove", str(middle_x + 30), str(middle_y + 20),
                    "mouseup", "1"], check=True)
    time.sleep(0.3)


def walk_editor():
    profile = Profile()
    profile.forget_destination()
    profile.onboarded_local()
    picture = os.path.join(profile.captures, "shot.png")
    write_png(picture, 320, 200)
    program = Program(profile, ["--edit", picture])
    try:
        edit_by_name(profile, picture)
    except Failure:
        remember_tree()
        raise
    finally:
        program.stop()
        profile.remove()


def edit_by_name(profile, picture):
    title = "Edit shot.png"
    copy = os.path.join(profile.captures, "shot (edited).png")
    second = os.path.join(profile.captures, "shot (edited 2).png")

    def reopen():
        subprocess.run([PROGRAM, "--edit", picture], env=profile.environment(), check=True, timeout=60)
        return wait_for("the editor again", lambda: window(title))

    win = wait_for("the editor", lambda: window(title))
    settle()
    # "Fit" is read as "Fit to window".
    page = Page(title, ["editor/EditorWindow.qml"], hidden={"Fit"},
                texts=EDITOR_TOOLS + EDITOR_PALETTE + EDITOR_WIDTHS + ["Done", "Capture", "Fit to window"])
    check_texts(page, win, "editor")
    # The canvas holds the keyboard for the tools' letters; Tab goes on to the controls.
    focus_window(title)
    keys("Tab")
    tab_reaches_every_control(title, "editor", disabled={"Undo", "Redo"})
    choose_each(title, EDITOR_TOOLS)
    choose_each(title, EDITOR_PALETTE, {pyatspi.ROLE_RADIO_BUTTON})
    choose_each(title, EDITOR_WIDTHS)
    # The zoom buttons change the capture's size on screen; Fit brings it back within the window.
    before = canvas_width(title)
    press(window(title), "Zoom in")
    wait_for("the capture zoomed in", lambda: canvas_width(title) > before)
    press(window(title), "Zoom out")
    wait_for("the capture zoomed out", lambda: canvas_width(title) == before)
    press(window(title), "Zoom in")
    wait_for("the capture zoomed in", lambda: canvas_width(title) > before)
    press(window(title), "Fit to window")
    wait_for("the capture fitted", lambda: canvas_width(title) == before)

    # A box, undone and done again by name, then Done: the copy is written, the window goes.
    black_out_with_pointer(title)
    press(window(title), "Undo")
    press(window(title), "Redo")
    press(window(title), "Done")
    wait_for("the editor closed by Done", lambda: window(title) is None)
    wait_for("the edited copy", lambda: os.path.exists(copy))
    # A box taken back by Undo: Done has nothing new to write.
    reopen()
    black_out_with_pointer(title)
    press(window(title), "Undo")
    press(window(title), "Done")
    wait_for("the editor closed by Done", lambda: window(title) is None)
    # Cancel writes nothing either.
    reopen()
    black_out_with_pointer(title)
    press(window(title), "Cancel")
    wait_for("the editor closed by Cancel", lambda: window(title) is None)
    time.sleep(1)
    if os.path.exists(second):
        raise Failure("a second copy was written after Undo or Cancel")


# One row per way into the program's windows.
WALKS = {
    "onboarding": walk("onboarding", [], lambda: onboarding_pages() + settings_pages(), onboarded=False),
    "settings": walk("settings", ["--settings"], settings_pages),
    "keyboard": walk_keyboard,
    "history": walk("history", [], history_pages),
    "preview": walk("preview", [], preview_pages, prepare=serving_uploads),
    "display choice": walk("display choice", [], display_choice_pages, prepare=two_displays),
    "editor": walk_editor,
}


def main():
    # In a process group of its own, which ends with it: the accessibility bus and registry it
    # starts would otherwise outlive the test and hold its output open.
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    failures = 0
    try:
        time.sleep(0.5)
        for name, walk in WALKS.items():
            if ONLY and name not in ONLY:
                continue
            try:
                walk()
                print("PASS   : " + name, flush=True)
            except Exception as error:
                failures += 1
                print("FAIL!  : %s: %s" % (name, error))
                traceback.print_exc()
                print("What the screen reader found then:")
                print(tree_now, flush=True)
    finally:
        os.killpg(launcher.pid, signal.SIGTERM)
        launcher.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
