"""The site view's layout in Debian's chromium: printed, on a phone, on a wall screen; a
door's day paged newest first; the chart on one scale with every HIGH reading; the words a
refused role is told.
usage: layout_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)
Skips (77) when chromium, its driver or selenium is not installed."""
import os
import re
import subprocess
import sys
import unittest

import site_view_fixture as fixture
from browser_fixture import By, BrowserCase, need_chromium

PROGRAM, SQL = sys.argv[1], sys.argv[2]
DAY, PICKED = "02-01-2026", "2026-01-02"


def insert_many(station, rows):
    """Rows (time, temp, status, employee_id, name, contact) of DAY for one door, in one go."""
    values = ",".join("(%s, %d, '%s', '%s', '%s', '%s', '%s', '%s', '%s', %d)" % (
        "'" + station + "'", i + 1, r[3], r[4], r[5], r[1], r[2], r[0], DAY, i)
        for i, r in enumerate(rows))
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", fixture.admin(), "-f", "-"],
                   input="INSERT INTO site_records (station, local_rowid, employee_id, name, contact, "
                   "temp, status, \"time\", \"date\", occurrence) VALUES " + values,
                   text=True, check=True, capture_output=True)


def clock(second):
    return "%02d:%02d:%02d" % (second // 3600, second // 60 % 60, second % 60)


class Layout(BrowserCase):
    def tearDown(self):
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def style(self, selector, prop, pseudo=None):
        return self.browser.execute_script(
            "const e = document.querySelector(arguments[0]);"
            "return e ? getComputedStyle(e, arguments[2]).getPropertyValue(arguments[1]) : null;",
            selector, prop, pseudo)

    def signed_in(self, role="office"):
        self.sign_in(role, fixture.PASSWORDS[role])
        self.wait_for(lambda: self.browser.find_elements(By.ID, "tiles"), "the Today page")

    def test_print_marks_high_without_backgrounds(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        SITE.insert("door1", "38.9°C", "HIGH")
        self.signed_in()
        self.live()
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        # The mark is carried by weight, border and a sign, and by no colour that printing drops.
        self.assertEqual(self.style("#newest tr.band-high td", "font-weight"), "700")
        self.assertEqual(self.style("#newest tr.band-high td", "border-top-width"), "2px")
        self.assertEqual(self.style("#newest tr.band-high td", "color"), "rgb(0, 0, 0)")
        self.assertIn("▲", self.style("#newest tr.band-high td:first-child", "content", "::before"))
        self.assertEqual(self.style("#newest tr.band-normal td:first-child", "content", "::before"), "none")
        self.assertEqual(self.style("#high-banner", "border-top-style"), "solid")
        self.assertEqual(self.style("#high-banner", "color"), "rgb(0, 0, 0)")
        self.assertIn("▲", self.style("#high-banner", "content", "::before"))
        # No menu, no buttons; a heading with the site, the day and when it was printed.
        for hidden in ("header", "#sign-out", "#download", "#wall-link"):
            self.assertFalse(self.browser.find_element(By.CSS_SELECTOR, hidden).is_displayed(), hidden)
        heading = self.browser.find_element(By.CLASS_NAME, "print-heading").text
        self.assertRegex(heading, r"^Meridal site .+ · Today, %s · printed \d\d-\d\d-\d{4} \d\d:\d\d:\d\d$"
                         % re.escape(fixture.today()))
        # Printing sets the moment it prints.
        printed = self.browser.execute_script(
            "const p = document.getElementById('printed'); p.textContent = '';"
            "window.dispatchEvent(new Event('beforeprint')); return p.textContent;")
        self.assertRegex(printed, r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d$")
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
        self.assertEqual(self.style(".print-heading", "display"), "none")

    def test_a_day_fits_an_a4_page_when_printed(self):
        insert_many("door1", [(clock(8 * 3600 + 60 * i), "36.%d°C" % (i % 10), "NORMAL", "GUEST", "NAME",
                               "CONTACT") for i in range(300)])
        self.signed_in()
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        # A4 less 12 mm margins, at 96 px an inch.
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                     {"width": 704, "height": 1032, "deviceScaleFactor": 1, "mobile": False})
        self.browser.get(self.view.url + "/day?date=" + PICKED)
        bottom = self.browser.execute_script(
            "const charts = document.querySelectorAll('svg.chart');"
            "return charts[charts.length - 1].getBoundingClientRect().bottom;")
        width = self.browser.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(width, 704)
        self.assertLessEqual(bottom, 1032)

    def test_no_page_scrolls_sideways_on_a_phone(self):
        insert_many("door1", [(clock(8 * 3600 + i), "36.5°C", "NORMAL", "E-%d-a-long-employee-id" % i,
                               "A rather long name %d" % i, "someone@example.org") for i in range(30)])
        SITE.insert("door2", "38.9°C", "HIGH")
        for width in (390, 360):
            self.browser.delete_all_cookies()
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                         {"width": width, "height": 844, "deviceScaleFactor": 1, "mobile": True})
            self.browser.get(self.view.url + "/sign-in")
            self.assertLessEqual(self.scroll_width(), width, "the sign-in page")
            self.signed_in()
            for path in ("/", "/?wall=1", "/day?date=" + PICKED, "/day", "/day?day=31-02-2026",
                         "/door?station=door1&date=" + PICKED, "/door?station=door2"):
                self.browser.get(self.view.url + path)
                self.assertLessEqual(self.scroll_width(), width, "%s at %d px" % (path, width))
        # The tiles stack, one under the other.
        self.browser.get(self.view.url + "/")
        lefts = self.browser.execute_script(
            "return [...document.querySelectorAll('.tile')].map(t => t.getBoundingClientRect().left)")
        self.assertEqual(len(set(lefts)), 1, lefts)

    def scroll_width(self):
        return self.browser.execute_script("return document.documentElement.scrollWidth")

    def test_the_wall_screen_fills_1920_by_1080(self):
        for door in ("door1", "door2"):
            SITE.insert(door, "36.5°C", "NORMAL")
        SITE.insert("door2", "38.9°C", "HIGH")
        self.signed_in()
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                     {"width": 1920, "height": 1080, "deviceScaleFactor": 1, "mobile": False})
        self.browser.get(self.view.url + "/")
        self.assertEqual(self.browser.find_element(By.ID, "wall-link").get_attribute("href"),
                         self.view.url + "/?wall=1")
        self.browser.find_element(By.ID, "wall-link").click()
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, "body.wall"), "the wall screen")
        self.live()
        self.assertEqual(self.browser.execute_script(
            "return document.querySelectorAll('header, form, button, input, #download').length"), 0)
        self.assertEqual(len(self.browser.find_elements(By.ID, "high-alerts")), 1)
        tiles = self.browser.execute_script(
            "return [...document.querySelectorAll('.tile')].map(t => t.getBoundingClientRect().width)")
        self.assertTrue(all(w >= 300 for w in tiles), tiles)
        self.assertGreaterEqual(float(self.style(".tile .band", "font-size")[:-2]), 28)
        self.assertGreaterEqual(self.browser.execute_script(
            "return document.getElementById('tiles').getBoundingClientRect().width"), 1800)
        self.assertEqual(self.texts(".tile:first-child .band-name"), ["LOW", "NORMAL", "SLIGHT", "HIGH"])
        self.assertLessEqual(self.scroll_width(), 1920)
        # The stream rebuilds the tiles with their labels.
        SITE.insert("door1", "38.6°C", "HIGH")
        self.wait_for(lambda: self.texts(".tile .band-high") == ["1", "1"], "the new HIGH reading")
        self.assertEqual(self.texts(".tile:first-child .band-name"), ["LOW", "NORMAL", "SLIGHT", "HIGH"])

    def test_a_doors_day_newest_first_in_pages_with_blank_placeholders(self):
        rows = [(clock(7 * 3600 + 30 * i), "36.5°C", "NORMAL", "GUEST", "NAME", "CONTACT") for i in range(205)]
        rows[204] = (rows[204][0], "38.4°C", "HIGH", "E17", "A. Person", "0170 1234")
        insert_many("door1", rows)
        self.signed_in()
        link = "/door?station=door1&date=" + PICKED
        self.browser.get(self.view.url + link + "&page=1")
        self.assertIn("205 readings, newest first, page 1 of 3.", self.browser.find_element(By.TAG_NAME, "main").text)
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "nav.pages")), 2)
        self.assertEqual(self.texts("nav.pages strong"), ["1", "1"])
        first = self.cells()[0]
        self.assertEqual(first, ["E17", "A. Person", "0170 1234", "38.4°C", "HIGH", rows[204][0], DAY])
        self.assertEqual(self.cells()[1][:3], ["", "", ""])  # placeholders as blanks
        times = []
        for page in (1, 2, 3):
            self.browser.get(self.view.url + link + "&page=%d" % page)
            self.assertIn("page %d of 3" % page, self.browser.find_element(By.TAG_NAME, "main").text)
            times += [row[5] for row in self.cells()]
        self.assertEqual(times, sorted((r[0] for r in rows), reverse=True))
        # The links at the top lead on, and a page beyond the last is no page.
        self.browser.get(self.view.url + link)
        self.browser.find_element(By.CSS_SELECTOR, "nav.pages a[rel=next]").click()
        self.wait_for(lambda: "page 2 of 3" in self.browser.find_element(By.TAG_NAME, "main").text, "page 2")
        for bad in ("0", "4"):
            self.browser.get(self.view.url + link + "&page=" + bad)
            self.assertIn("No such page", self.browser.title)

    def cells(self):
        return self.browser.execute_script(
            "return [...document.querySelectorAll('table.rows tbody tr')].map("
            "row => [...row.cells].map(cell => cell.textContent));")

    def test_every_day_page_links_the_day_before_and_after(self):
        self.signed_in()
        for path in ("/day?date=2026-03-01", "/door?station=door1&date=2026-03-01"):
            self.browser.get(self.view.url + path)
            self.assertEqual(self.browser.find_element(By.ID, "day-before").text, "← 28-02-2026")
            self.assertEqual(self.browser.find_element(By.ID, "day-after").text, "02-03-2026 →")
            self.browser.find_element(By.ID, "day-before").click()
            self.wait_for(lambda: "28-02-2026" in self.browser.title, "the day before")
        # The picker takes the day as every page writes it, whatever the browser's language.
        picker = self.browser.find_element(By.ID, "pick-day")
        self.assertEqual(picker.get_attribute("placeholder"), "dd-mm-yyyy")
        picker.send_keys("29-02-2024")
        picker.submit()
        self.wait_for(lambda: "29-02-2024" in self.browser.title, "the typed day")
        for bad in ("29-02-2026", "2024-02-29", "1-2-2024"):
            self.browser.get(self.view.url + "/day?day=" + bad)
            self.assertIn("No such day", self.browser.title, bad)
            self.assertIn("dd-mm-yyyy", self.browser.find_element(By.CLASS_NAME, "problem").text)

    def test_the_chart_puts_both_units_on_one_scale(self):
        insert_many("door1", [("08:00:00", "37.0°C", "NORMAL", "GUEST", "NAME", "CONTACT"),
                              ("09:00:00", "98.6°F", "NORMAL", "GUEST", "NAME", "CONTACT")])
        self.signed_in()
        for unit, query in (("°C", ""), ("°F", "unit=F&")):
            self.browser.get(self.view.url + "/day?" + query + "date=" + PICKED)
            heights = [float(c.get_attribute("cy")) for c in self.browser.find_elements(By.CSS_SELECTOR, "svg.chart circle")]
            self.assertEqual(len(heights), 2)
            self.assertAlmostEqual(heights[0], heights[1], delta=0.1)  # 98.6 °F is 37 °C
            self.assertIn("Temperatures over the day, in " + unit, self.browser.page_source)
        self.assertEqual(self.texts("svg.chart circle title"), ["08:00:00, 37.0°C, NORMAL", "09:00:00, 98.6°F, NORMAL"])
        self.browser.find_element(By.ID, "chart-unit").click()
        self.wait_for(lambda: "in °C" in self.browser.page_source, "the chart in °C")

    def test_a_high_reading_shows_among_a_busy_days_readings(self):
        # 6,000 NORMAL readings, many a minute, and three HIGH ones in one minute: the warmest
        # stands out as it is, not at the minute's middle value.
        rows = [(clock(6 * 3600 + 5 * i), "36.%d°C" % (i % 10), "NORMAL", "GUEST", "NAME", "CONTACT")
                for i in range(6000)]
        rows += [("09:30:%02d" % s, t, "HIGH", "GUEST", "NAME", "CONTACT")
                 for s, t in ((1, "38.0°C"), (2, "38.1°C"), (3, "42.1°C"))]
        insert_many("door1", rows)
        self.signed_in()
        self.browser.get(self.view.url + "/day?date=" + PICKED)
        highs = self.texts("svg.chart circle.high title")
        self.assertIn("09:30:03, 42.1°C, HIGH (warmest of 3 in the minute)", highs)
        self.assertIn("09:30:01, 38.0°C, HIGH (coldest of 3 in the minute)", highs)
        circles = len(self.browser.find_elements(By.CSS_SELECTOR, "svg.chart circle"))
        self.assertLess(circles, 6003)
        top = min(float(c.get_attribute("cy")) for c in self.browser.find_elements(By.CSS_SELECTOR, "svg.chart circle"))
        high = float(self.browser.find_element(
            By.XPATH, "//*[name()='circle'][*[name()='title' and starts-with(., '09:30:03')]]").get_attribute("cy"))
        self.assertEqual(high, top)

    def test_a_role_that_passes_row_rules_is_told_so(self):
        fixture.psql(fixture.admin(), "DROP ROLE IF EXISTS allseeing; CREATE ROLE allseeing LOGIN "
                     "BYPASSRLS PASSWORD 'allseeing-secret' IN ROLE meridal_reader")
        for role, password, words in ((os.environ["PGUSER"], os.environ["PGPASSWORD"], "is a superuser"),
                                      ("allseeing", "allseeing-secret", "may bypass the site's row rules")):
            self.browser.delete_all_cookies()
            self.browser.get(self.view.url + "/sign-in")
            self.browser.find_element(By.ID, "role").send_keys(role)
            self.browser.find_element(By.ID, "password").send_keys(password)
            self.browser.find_element(By.ID, "sign-in").click()
            self.wait_for(lambda: self.browser.find_elements(By.ID, "problem"), "the answer")
            problem = self.browser.find_element(By.ID, "problem").text
            self.assertIn(words, problem)
            self.assertIn("sign in with a reader or a door role", problem)
            self.assertNotIn("password is wrong", problem)

    def test_a_silent_door_and_a_long_gone_door_say_so_apart(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        SITE.insert("door2", "36.5°C", "NORMAL")
        fixture.psql(fixture.admin(), "SET session_replication_role = replica; "
                     "UPDATE site_records SET received_at = now() - CASE station WHEN 'door1' "
                     "THEN interval '25 minutes' ELSE interval '3 days 1 hour' END")
        self.signed_in()
        self.live()
        self.assertEqual(self.texts(".heard.silent"), ["No records for 25 min", "Last heard from 3 days ago"])


if __name__ == "__main__":
    need_chromium()
    SITE = fixture.Site(SQL)
    BrowserCase.program, BrowserCase.site = PROGRAM, SITE
    unittest.main(argv=sys.argv[:1], verbosity=2)
