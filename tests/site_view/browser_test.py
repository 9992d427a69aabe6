"""The site view in a real browser: Debian's chromium, headless, driven by selenium.
usage: browser_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)
Skips (77) when chromium, its driver or selenium is not installed."""
import sys
import unittest

import site_view_fixture as fixture
from browser_fixture import By, BrowserCase, need_chromium

PROGRAM, SQL = sys.argv[1], sys.argv[2]


class InTheBrowser(BrowserCase):
    def test_reader_sees_the_tiles_and_a_new_record_live(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        SITE.insert("door2", "35.1°C", "LOW")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        self.assertEqual(self.texts(".tile h2"), ["door1", "door2"])
        self.assertEqual(self.texts("#high-banner"), ["0 HIGH readings today"])
        SITE.insert("door2", "38.6°C", "HIGH")
        self.wait_for(lambda: len(self.newest_rows()) == 3, "the new row")
        self.assertEqual([self.newest_rows()[0][i] for i in (0, 2, 3)], ["door2", "38.6°C", "HIGH"])
        colour = self.browser.execute_script(
            "return getComputedStyle(document.querySelector('#newest tr')).backgroundColor;")
        self.assertEqual(colour, "rgb(255, 0, 0)")
        self.assertEqual(self.texts("#high-banner"), ["1 HIGH reading today"])
        self.assertEqual(self.texts(".tile .band-high"), ["0", "1"])
        self.assertEqual(self.texts(".tile .total"), ["Total 1", "Total 2"])

    def test_a_script_name_shows_as_text(self):
        name = "<script>alert(1)</script>"
        SITE.insert("door1", "38.2°C", "HIGH", name=name)
        self.sign_in("office", fixture.PASSWORDS["office"])
        # The click only starts the sign-in: the page comes once its answer is in.
        self.wait_for(lambda: self.browser.find_elements(By.ID, "newest"), "the page")
        self.assertEqual(self.newest_rows()[0][4], name)  # as the server made the page
        self.live()
        self.assertEqual(self.newest_rows()[0][4], name)  # as the stream rebuilt it
        SITE.insert("door2", "36.6°C", "NORMAL", name="<img src=x onerror=alert(2)>")
        self.wait_for(lambda: len(self.newest_rows()) == 2, "the new row")
        self.assertEqual(self.newest_rows()[0][4], "<img src=x onerror=alert(2)>")
        self.assertEqual(self.browser.execute_script("return document.querySelectorAll('main script, main img').length"), 0)
        self.browser.get(self.view.url + "/door?station=door1")
        self.assertIn(name, self.browser.find_element(By.TAG_NAME, "tbody").text)

    def test_door_sees_its_own_rows_only(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        SITE.insert("door2", "36.7°C", "NORMAL")
        self.sign_in("door1", fixture.PASSWORDS["door1"])
        self.live()
        self.assertEqual([r[0] for r in self.newest_rows()], ["door1"])
        SITE.insert("door2", "38.9°C", "HIGH")
        SITE.insert("door1", "36.1°C", "NORMAL")
        self.wait_for(lambda: len(self.newest_rows()) == 2, "door1's new row")
        self.assertEqual([r[0] for r in self.newest_rows()], ["door1", "door1"])
        self.assertEqual(self.texts("#high-banner"), ["0 HIGH readings today"])
        self.browser.get(self.view.url + "/day")
        self.assertNotIn("door2", self.browser.find_element(By.TAG_NAME, "main").text)

    def test_day_page_shows_counts_and_the_chart(self):
        for time_text, temp, status in (("08:01:00", "36.5°C", "NORMAL"), ("08:30:00", "38.4°C", "HIGH"),
                                        ("09:10:00", "35.2°C", "LOW")):
            SITE.insert("door1", temp, status, time_text=time_text, date="02-01-2026")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.browser.get(self.view.url + "/day?date=2026-01-02")
        cells = [c.text for c in self.browser.find_elements(By.CSS_SELECTOR, "table.counts tbody td")]
        self.assertEqual(cells[:6], ["door1", "1", "1", "0", "1", "3"])
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "svg.chart circle")), 3)
        bars = [t for t in self.texts("svg.chart rect title")]
        self.assertEqual(bars, ["08:00, NORMAL: 1", "08:00, HIGH: 1", "09:00, LOW: 1"])

    def test_sign_out_and_an_expired_session(self):
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        self.browser.find_element(By.ID, "sign-out").click()
        self.wait_for(lambda: self.browser.current_url.endswith("/sign-in"), "the sign-in page")
        self.browser.get(self.view.url + "/")
        self.assertTrue(self.browser.current_url.endswith("/sign-in"))
        # A view whose sessions end after 2 idle seconds: an open live page (a wall screen)
        # keeps its session; once no live page is open, the session ends.
        short = fixture.View(PROGRAM, arguments=("--session-idle", "2"))
        try:
            self.browser.delete_all_cookies()
            self.sign_in("office", fixture.PASSWORDS["office"], short)
            self.live()
            # A session of the same role signed in beside it, with no page open, ends first.
            idle = fixture.Client(short)
            self.assertEqual(idle.sign_in("office", fixture.PASSWORDS["office"]).status, 303)
            self.wait_for(lambda: idle.request("GET", "/alive").status == 401, "the end of the idle session")
            self.assertEqual(self.live_text(), "live", "a live page lost its session")
            self.browser.get(short.url + "/day")
            self.assertIn("A day", self.browser.page_source)
            # Asking whether the session lives does not keep it alive.
            self.wait_for(lambda: self.session_ended_at(short), "the end of the idle session")
            self.browser.get(short.url + "/day")
            self.assertTrue(self.browser.current_url.endswith("/sign-in"))
        finally:
            short.stop()

    def session_ended_at(self, view):
        self.browser.get(view.url + "/alive")
        return "sign in first" in self.browser.page_source

    def test_wrong_password_and_the_sixth_try(self):
        limited = fixture.View(PROGRAM)
        try:
            for attempt in range(1, 7):
                self.sign_in("office", "wrong-%d" % attempt, limited)
                # The click returns before the answer's page has loaded.
                self.wait_for(lambda: self.browser.find_elements(By.ID, "problem"), "the answer")
                problem = self.browser.find_element(By.ID, "problem").text
                if attempt < 6:
                    self.assertIn("wrong", problem)
                else:
                    self.assertIn("Too many failed sign-ins", problem)
            log = limited.read_log()
            self.assertEqual(log.count("password authentication failed"), 5)
            self.assertIn("refused without trying", log)
            self.assertNotIn("wrong-", log)
        finally:
            limited.stop()


if __name__ == "__main__":
    need_chromium()
    SITE = fixture.Site(SQL)
    BrowserCase.program, BrowserCase.site = PROGRAM, SITE
    unittest.main(argv=sys.argv[:1], verbosity=2)
