#!/usr/bin/env python3
"""The DNC server's status page in a real browser (headless Chromium, driven
by chromium-driver through Selenium), against the real kescomm-dnc serving
two kescomm-vcnc controls on ptys: what a foreman at another desk sees.

  status_page_test.py --dnc PATH --vcnc PATH [--screenshot FILE]

Exit 77 (ctest's skip) when no Chromium is installed; anything else missing
is a failure, since scripts/install-deps.sh installs all of it.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SKIP = 77
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
MILL = "Mill 1"
HOSTILE_MACHINE = "<b>x</b>"
HOSTILE_NAME = "<img src=x onerror=alert(1)>"  # as punched
# Long enough at 2400 baud (7E2: 218 characters a second) to be seen
# sending for several of the page's updates.
BIG_LINES = 120


def big_program():
    lines = ["%", "O1234 (BIG)"]
    lines += [f"N{k * 10} G01 X{k % 97}.5 Y{k % 13}.25 F900." for k in range(1, BIG_LINES)]
    lines += ["M30", "%", ""]
    return "\r\n".join(lines).encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Rig:
    """The server and its controls, each started here and stopped by pid."""

    def __init__(self, dnc, vcnc):
        self.root = tempfile.mkdtemp(prefix="status-page-")
        self.dnc, self.vcnc = dnc, vcnc
        self.port = free_port()
        self.controls = {}
        self.server = None

    def control_dir(self, key):
        return os.path.join(self.root, key)

    def start_control(self, key, name, personality):
        d = self.control_dir(key)
        os.makedirs(os.path.join(d, "received"), exist_ok=True)
        with open(os.path.join(d, "events.log"), "ab") as log:
            self.controls[key] = subprocess.Popen(
                [self.vcnc, "--control", personality, "--link", os.path.join(d, "line"),
                 "--dir", os.path.join(d, "received"), "--commands", os.path.join(d, "commands"),
                 "--name", name, "--gap", "0"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        wait_for(lambda: os.path.exists(os.path.join(d, "line")) and
                 os.path.exists(os.path.join(d, "commands")), 10, f"control {name}")

    def command(self, key, text):
        with open(os.path.join(self.control_dir(key), "commands"), "w") as fifo:
            fifo.write(text + "\n")

    def start(self):
        self.start_control("mill", "mill", "haas")
        self.start_control("hostile", "hostile", "fanuc")
        for key in ("mill", "hostile"):
            os.makedirs(os.path.join(self.control_dir(key), "nc"))
        with open(os.path.join(self.control_dir("mill"), "nc", "O1234.nc"), "wb") as f:
            f.write(big_program())
        with open(os.path.join(self.root, "hostile-request.nc"), "w") as f:
            f.write(f"%\nO0001\n(PRG={HOSTILE_NAME})\n%\n")
        settings = (
            f"[DNC]\nHTTP=127.0.0.1:{self.port}\n\n"
            f"[MACHINE {MILL}]\nPORT={self.control_dir('mill')}/line\nPRESET=haas\n"
            f"BAUD RATE=2400\nFOLDER={self.control_dir('mill')}/nc\nDNC=both\nREQUEST DELAY=200\n\n"
            f"[MACHINE {HOSTILE_MACHINE}]\nPORT={self.control_dir('hostile')}/line\nPRESET=fanuc\n"
            f"FOLDER={self.control_dir('hostile')}/nc\nDNC=both\nREQUEST DELAY=200\nREPLY=1\n")
        with open(os.path.join(self.root, "kescomm.ini"), "w") as f:
            f.write(settings)
        self.server_log = os.path.join(self.root, "dnc.log")
        with open(self.server_log, "ab") as log:
            self.server = subprocess.Popen(
                [self.dnc, "--settings", os.path.join(self.root, "kescomm.ini"),
                 "--data", os.path.join(self.root, "data")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        wait_for(lambda: len(self.api().get("machines", [])) == 2, 20, "the server's API with both machines")

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def api(self):
        try:
            with urllib.request.urlopen(self.url("/api/machines"), timeout=2) as answer:
                return json.load(answer)
        except (OSError, ValueError):
            return {}

    def stop(self, process):
        if process and process.poll() is None:
            process.kill()
        if process:
            process.wait(10)

    def stop_all(self):
        self.stop(self.server)
        for p in self.controls.values():
            self.stop(p)
        shutil.rmtree(self.root, ignore_errors=True)


def start_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,560", "--lang=en-GB"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver_path), options=options)


class StatusPage(unittest.TestCase):
    """One server and one browser for the whole run; the checks run in
    their numbered order, the ones that kill a process last."""

    rig = None
    browser = None
    screenshot = None

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(ARGS.dnc, ARGS.vcnc)
        try:
            cls.rig.start()
            cls.browser = start_browser()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.quit()
        if cls.rig:
            cls.rig.stop_all()

    # ---- helpers ----

    def wait(self, condition, timeout=10, what="the page"):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.browser, timeout, poll_frequency=0.05).until(
            lambda d: condition(d), message=what)

    def rows(self):
        # name -> (row state, row line, row text), read in one go so a row
        # rewritten meanwhile is never half read.
        return self.browser.execute_script("""
            const out = {};
            for (const tr of document.querySelectorAll('#machines tbody tr')) {
              out[tr.querySelector('th').textContent] = [tr.getAttribute('data-state'),
                tr.getAttribute('data-line'), tr.textContent];
            }
            return out;""")

    def row(self, name):
        return self.rows().get(name, [None, None, ""])

    def progress_value(self, name):
        return self.browser.execute_script("""
            for (const tr of document.querySelectorAll('#machines tbody tr'))
              if (tr.querySelector('th').textContent === arguments[0]) {
                const p = tr.querySelector('progress');
                return p ? p.value : null;
              }
            return null;""", name)

    def assert_no_alert(self):
        from selenium.common.exceptions import NoAlertPresentException
        with self.assertRaises(NoAlertPresentException):
            self.browser.switch_to.alert.text

    def assert_no_markup_from_outside(self):
        # A name written as markup would have made these elements.
        found = self.browser.execute_script(
            "return document.querySelectorAll('main img, main b, header img, header b').length")
        self.assertEqual(found, 0)
        self.assert_no_alert()

    def open_shop(self):
        self.browser.get(self.rig.url("/"))
        self.wait(lambda d: len(self.rows()) == 2, 10, "both machines' rows")

    # ---- checks ----

    def test_1_shows_both_machines_named_as_text(self):
        self.open_shop()
        rows = self.rows()
        self.assertEqual(set(rows), {MILL, HOSTILE_MACHINE})
        for name in rows:
            self.assertEqual(rows[name][1], "connected", name)
            self.assertEqual(rows[name][0], "idle", name)
        self.assertIn("haas", rows[MILL][2])
        # The link to each machine's page carries its name encoded.
        hrefs = self.browser.execute_script(
            "return [...document.querySelectorAll('#machines tbody th a')].map(a => a.getAttribute('href'))")
        self.assertIn("/machines/%3Cb%3Ex%3C%2Fb%3E", hrefs)
        self.assert_no_markup_from_outside()
        status = self.browser.find_element("id", "server-status")
        self.assertEqual(status.get_attribute("role"), "status")

    def test_2_a_request_served_shows_sending_with_moving_progress_then_idle(self):
        self.open_shop()
        self.rig.command("mill", "request O1234")
        self.wait(lambda d: self.row(MILL)[0] == "sending", 15, "Mill 1 sending")
        self.assertIn("O1234", self.row(MILL)[2])
        first = self.progress_value(MILL)
        self.assertIsNotNone(first)
        self.wait(lambda d: (self.progress_value(MILL) or 0) > first, 10, "the progress bar moving")
        label = self.browser.execute_script(
            "return document.querySelector('#machines progress').getAttribute('aria-label')")
        self.assertIn("O1234", label)
        if ARGS.screenshot:
            # For docs/status-page.png: well on its way, the other machine idle.
            self.wait(lambda d: d.execute_script(
                "const p = document.querySelector('#machines progress'); return p && p.value >= p.max * 0.4"),
                30, "the send well on its way")
            self.browser.save_screenshot(ARGS.screenshot)
        self.wait(lambda d: self.row(MILL)[0] == "idle", 60, "Mill 1 idle again")
        self.assertIn("sent", self.row(MILL)[2])

    def test_3_a_hostile_program_name_stays_text(self):
        self.open_shop()
        # The server reads the name up to its first blank, "<img", and says
        # it is not there.
        for key in ("hostile", "mill"):
            self.rig.command(key, f"punch {self.rig.root}/hostile-request.nc")
        for name in (HOSTILE_MACHINE, MILL):
            self.wait(lambda d: "<img is not in" in self.row(name)[2], 20, f"the hostile name in {name}'s row")
        # The reply the machine with REPLY=1 was sent, as its last transfer.
        self.assertIn("(NOT FOUND <img)", self.row(HOSTILE_MACHINE)[2])
        self.assert_no_markup_from_outside()
        # Each machine's own page, the hostile machine's name (a "/" in it
        # sent as %2F) and the hostile program name among its events.
        for name, path in ((HOSTILE_MACHINE, "/machines/%3Cb%3Ex%3C%2Fb%3E"), (MILL, "/machines/Mill%201")):
            self.browser.get(self.rig.url(path))
            self.wait(lambda d: d.find_element("id", "machine-name").text == name, 10, f"{name}'s page")
            self.wait(lambda d: "<img is not in" in d.find_element("id", "events").text, 10,
                      f"the hostile name among {name}'s events")
            self.assert_no_markup_from_outside()

    def test_4_the_events_filter_and_a_program_opened_as_text(self):
        self.browser.get(self.rig.url("/machines/Mill%201"))
        self.wait(lambda d: len(d.find_elements("css selector", "#events tbody tr")) > 1, 10, "Mill 1's events")
        events = lambda d: [r.text for r in d.find_elements("css selector", "#events tbody td:nth-child(2)")]
        self.assertGreater(len(set(events(self.browser))), 1, "more than one kind of event before filtering")
        from selenium.webdriver.support.ui import Select
        Select(self.browser.find_element("id", "event-kind")).select_by_visible_text("sent")
        self.browser.find_element("css selector", "#events-filter button").click()
        self.wait(lambda d: events(d) and set(events(d)) == {"sent"}, 10, "only sent events")
        # Text narrows it as well: a word in no event leaves none.
        box = self.browser.find_element("id", "event-text")
        box.send_keys("no-such-program-anywhere")
        box.submit()
        self.wait(lambda d: not events(d) and "No event matches" in d.find_element("id", "events-status").text,
                  10, "no event matching")
        self.assertIn("event=sent", self.browser.current_url)

        link = self.wait(lambda d: [a for a in d.find_elements("css selector", "#programs a")
                                    if a.text == "O1234.nc"], 10, "O1234.nc among the programs")[0]
        link.click()
        self.wait(lambda d: d.execute_script("return document.contentType") == "text/plain", 10,
                  "the program as plain text")
        text = self.browser.execute_script("return document.body.innerText")
        self.assertEqual(text.strip().replace("\r", ""), big_program().decode().strip().replace("\r", ""))

    def test_5_a_machine_whose_control_is_gone_shows_lost(self):
        self.open_shop()
        control = self.rig.controls["hostile"]
        control.kill()
        control.wait(10)
        self.wait(lambda d: self.row(HOSTILE_MACHINE)[1] == "lost", 15, "the machine shown lost")
        self.assertEqual(self.row(MILL)[1], "connected")

    def test_6_a_server_that_stops_answering_is_said_so(self):
        self.open_shop()
        status = lambda d: d.find_element("id", "server-status").text
        self.wait(lambda d: "updates by itself" in status(d), 10, "the page live")
        self.rig.stop(self.rig.server)
        self.wait(lambda d: "not answering" in status(d), 10, "the note that the server is not answering")
        # What it said last stays on the page.
        self.assertEqual(len(self.rows()), 2)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--dnc", required=True)
    parser.add_argument("--vcnc", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    if not CHROMIUM:
        print("SKIP: no Chromium installed (scripts/install-deps.sh installs chromium, "
              "chromium-driver and python3-selenium); the status page was not tried in a browser")
        return SKIP
    try:
        import selenium  # noqa: F401
    except ImportError:
        print(f"Chromium is installed but {sys.executable} has no selenium module: "
              "scripts/install-deps.sh installs python3-selenium")
        return 1
    if not (shutil.which("chromedriver") or os.path.exists("/usr/bin/chromedriver")):
        print("Chromium is installed but chromedriver is not: scripts/install-deps.sh installs chromium-driver")
        return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


ARGS = None
if __name__ == "__main__":
    sys.exit(main())
