"""The live Today page in Debian's chromium: its ages stay true, a new day comes whole, and
after any end of its event stream it says since when it is not live and comes back by
itself, or goes to sign in when its session ended.
usage: live_page_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL [TEST …] (under with_site_server.sh)
Without TEST it runs LivePage; LiveAfterDatabaseRestart needs links that reconnect."""
import datetime
import re
import socket
import sys
import threading
import time
import unittest

import site_view_fixture as fixture
from browser_fixture import BrowserCase, need_chromium

PROGRAM, SQL = sys.argv[1], sys.argv[2]
# The longest the page waits between tries, and the stream between heartbeats.
LONGEST_RETRY = 15
HEARTBEAT = 15
# How long the page may take to notice a lost stream on a slow machine.
NOTICE = 30
NOT_LIVE = re.compile(r"^not live since (\d\d):(\d\d):(\d\d)$")


class Proxy:
    """Between the browser and a view on loopback: passes connections through until cut. Cut,
    it ends every open connection, then ends each new one at once ("drop") or answers it
    503 ("503") until mended."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.mode = "pass"
        self.lock = threading.Lock()
        self.open = set()
        threading.Thread(target=self.accept, daemon=True).start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                mode = self.mode
            if mode == "drop":
                client.close()
            elif mode == "503":
                threading.Thread(target=self.refuse, args=(client,), daemon=True).start()
            else:
                upstream = socket.create_connection(("127.0.0.1", self.target))
                with self.lock:
                    self.open.update((client, upstream))
                for source, sink in ((client, upstream), (upstream, client)):
                    threading.Thread(target=self.pipe, args=(source, sink), daemon=True).start()

    @staticmethod
    def refuse(client):
        with client:
            client.recv(65536)
            client.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                           b"Connection: close\r\n\r\n")

    @staticmethod
    def pipe(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        source.close()

    def cut(self, mode):
        with self.lock:
            self.mode = mode
            ended, self.open = self.open, set()
        for end in ended:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def mend(self):
        with self.lock:
            self.mode = "pass"

    def close(self):
        self.listener.close()
        self.cut("drop")


class LiveCase(BrowserCase):
    def wait_not_live(self, bound):
        """Until the page says since when it is not live; returns that time of day."""
        self.wait_for(lambda: NOT_LIVE.match(self.live_text()) or self.at_sign_in(), "not live since …",
                      bound)
        self.assertFalse(self.at_sign_in(), "the page went to sign in while its session should live")
        hours, minutes, seconds = NOT_LIVE.match(self.live_text()).groups()
        return int(hours) * 3600 + int(minutes) * 60 + int(seconds)

    def at_sign_in(self):
        return self.browser.current_url.endswith("/sign-in")

    def rows_of(self, station):
        return [row for row in self.newest_rows() if row[0] == station]


def second_of_day():
    now = datetime.datetime.now()
    return now.hour * 3600 + now.minute * 60 + now.second


class LivePage(LiveCase):
    def test_heard_from_stays_true_when_the_site_is_quiet(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        SITE.backdate(fixture.SILENT_SECONDS - 3)
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        self.assertEqual(self.texts(".heard"), ["Heard from 9 min ago"])
        # The open page turns red by itself once the door has been silent 10 minutes …
        self.wait_for(lambda: self.texts(".heard.silent") == ["No records for 10 min"], "red",
                      bound=30)
        # … and a page opened now says so too, also once the stream's first event is in.
        self.browser.refresh()
        self.live()
        self.assertEqual(self.texts(".heard.silent"), ["No records for 10 min"])

    def test_at_midnight_heading_zone_link_and_tiles_change_together(self):
        # A view whose time zone puts its midnight a little ahead.
        lead = 20
        now = time.time()
        west = (int(now) % 86400 - (86400 - lead)) % 86400  # seconds behind UTC
        zone = "MID+%02d:%02d:%02d" % (west // 3600, west // 60 % 60, west % 60)
        utc = "UTC%s%02d:%02d" % ("-" if west else "+", west // 3600, west // 60 % 60)
        evening = datetime.datetime.fromtimestamp(now - west, datetime.timezone.utc)
        days = [d.strftime("%d-%m-%Y") for d in (evening, evening + datetime.timedelta(days=1))]
        SITE.insert("door1", "36.5°C", "NORMAL", time_text="23:59:30", date=days[0])
        view = fixture.View(PROGRAM, environment={"TZ": zone})
        try:
            self.sign_in("office", fixture.PASSWORDS["office"], view)
            self.live()

            def snapshot():
                return self.browser.execute_script(
                    "return [document.querySelector('main h1').textContent,"
                    " document.getElementById('download').getAttribute('href'),"
                    " document.getElementById('zone').textContent, document.title,"
                    " document.getElementById('tiles').textContent];")

            def of_day(day):
                picked = "-".join(reversed(day.split("-")))
                return ["Today, " + day, "/download?date=" + picked,
                        "Reading times are each door's own clock; today is %s in %s (%s), "
                        "the view's time zone." % (day, zone, utc),
                        "Today, %s — Meridal site" % day]

            first = snapshot()
            self.assertEqual(first[:4], of_day(days[0]))
            self.assertIn("door1", first[4])
            deadline = time.monotonic() + lead + HEARTBEAT + 30
            shown = first
            while shown[0] != "Today, " + days[1]:
                self.assertLess(time.monotonic(), deadline, "no new day: %s" % shown)
                self.assertEqual(shown[:4], of_day(days[0]))
                self.assertIn("door1", shown[4])
                time.sleep(0.1)
                shown = snapshot()
            self.assertEqual(shown[:4], of_day(days[1]))
            self.assertEqual(shown[4], "No readings yet today.")
        finally:
            view.stop()

    def test_after_a_view_restart_the_page_goes_to_sign_in(self):
        view = fixture.View(PROGRAM)
        try:
            self.sign_in("office", fixture.PASSWORDS["office"], view)
            self.live()
            view.stop()
            self.wait_not_live(NOTICE)
            # The new view knows no session of the old one.
            view = fixture.View(PROGRAM, port=view.port)
            self.wait_for(lambda: self.browser.current_url == view.url + "/sign-in", "sign in",
                          bound=LONGEST_RETRY + 30)
        finally:
            view.stop()

    def test_the_page_comes_back_by_itself_while_its_session_lives(self):
        for mode in ("drop", "503"):
            with self.subTest(mode):
                SITE.empty()
                SITE.insert("door1", "36.5°C", "NORMAL")
                proxy = Proxy(self.view.port)
                try:
                    self.sign_in("office", fixture.PASSWORDS["office"], proxy)
                    self.live()
                    before = second_of_day()
                    proxy.cut(mode)
                    since = self.wait_not_live(NOTICE)
                    self.assertLessEqual((since - before) % 86400, second_of_day() - before + 1)
                    SITE.insert("door2", "38.6°C", "HIGH")
                    self.assertEqual(self.rows_of("door2"), [])
                    proxy.mend()
                    self.live(bound=LONGEST_RETRY + 30)
                    self.wait_for(lambda: len(self.rows_of("door2")) == 1, "the row that came meanwhile")
                    self.assertEqual(self.browser.current_url, proxy.url + "/")
                finally:
                    proxy.close()


class LiveAfterDatabaseRestart(LiveCase):
    def test_the_page_comes_back_after_a_database_restart(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        SITE.stop_database()
        try:
            self.wait_not_live(HEARTBEAT + 30)
        finally:
            SITE.start_database()
        SITE.insert("door2", "38.6°C", "HIGH")
        self.live(bound=LONGEST_RETRY + 60)
        self.wait_for(lambda: len(self.rows_of("door2")) == 1, "the row after the restart")
        self.assertEqual(self.browser.current_url, self.view.url + "/")


if __name__ == "__main__":
    need_chromium()
    SITE = fixture.Site(SQL)
    BrowserCase.program, BrowserCase.site = PROGRAM, SITE
    unittest.main(argv=sys.argv[:1] + (sys.argv[3:] or ["LivePage"]), verbosity=2)
