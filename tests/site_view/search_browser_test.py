"""The search form in Debian's chromium: a name found across two days, each hit leading to
its door's day; a door's role finds no other door's rows.
usage: search_browser_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import sys
import unittest

import site_view_fixture as fixture
from browser_fixture import BrowserCase, By, need_chromium

PROGRAM, SQL = sys.argv[1], sys.argv[2]


class SearchForm(BrowserCase):
    def add(self, door, rowid, name, time_text, date):
        fixture.psql(fixture.admin(),
                     "INSERT INTO site_records (station, local_rowid, employee_id, name, contact, "
                     "temp, status, \"time\", \"date\") VALUES ('%s', %d, 'E-%d', '%s', '', '36.6°C', "
                     "'NORMAL', '%s', '%s')" % (door, rowid, rowid, name, time_text, date))

    def search(self, words, first, last):
        self.browser.get(self.view.url + "/")
        self.browser.find_element(By.LINK_TEXT, "Search").click()
        self.wait_for(lambda: self.browser.find_elements(By.ID, "q"), "the search form")
        self.browser.find_element(By.ID, "q").send_keys(words)
        for box, day in (("from", first), ("to", last)):
            self.browser.find_element(By.ID, box).clear()
            self.browser.find_element(By.ID, box).send_keys(day)
        self.browser.find_element(By.ID, "search").click()
        self.wait_for(lambda: self.browser.find_elements(By.ID, "hits-note"), "the hits")
        return self.browser.execute_script(
            "return [...document.querySelectorAll('#hits tbody tr')].map("
            "row => [...row.cells].map(cell => cell.textContent));")

    def test_a_name_across_two_days_and_its_doors_day(self):
        self.add("door1", 1, "Maria Example", "08:00:00", "20-11-2026")
        self.add("door2", 2, "maria example", "09:30:00", "21-11-2026")
        self.add("door2", 3, "Someone Else", "09:40:00", "21-11-2026")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        hits = self.search("MARIA", "01-11-2026", "30-11-2026")
        self.assertEqual([h[:5] for h in hits], [
            ["21-11-2026", "door2", "09:30:00", "E-2", "maria example"],
            ["20-11-2026", "door1", "08:00:00", "E-1", "Maria Example"]])
        self.assertEqual(self.browser.find_element(By.ID, "q").get_attribute("value"), "MARIA")
        self.assertEqual([self.browser.find_element(By.ID, box).get_attribute("value")
                          for box in ("from", "to")], ["01-11-2026", "30-11-2026"])
        self.browser.find_element(By.LINK_TEXT, "20-11-2026").click()
        self.wait_for(lambda: "door1, 20-11-2026" in self.browser.title, "the door's day")
        self.assertIn("Maria Example", self.texts("table.rows td"))

    def test_a_door_finds_no_other_doors_rows(self):
        self.add("door1", 1, "Maria Example", "08:00:00", "20-11-2026")
        self.add("door2", 2, "Maria Example", "09:30:00", "21-11-2026")
        self.sign_in("door1", fixture.PASSWORDS["door1"])
        self.live()
        hits = self.search("maria", "01-11-2026", "30-11-2026")
        self.assertEqual([h[1] for h in hits], ["door1"])


if __name__ == "__main__":
    need_chromium()
    SITE = fixture.Site(SQL)
    BrowserCase.program, BrowserCase.site = PROGRAM, SITE
    unittest.main(argv=sys.argv[:1], verbosity=2)
