"""The site picker in Debian's chromium at head office: choosing a site changes the tiles,
and the live page follows that site only.
usage: head_office_browser_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import sys
import unittest

import site_view_fixture as fixture
from browser_fixture import BrowserCase, By, need_chromium

PROGRAM, SQL = sys.argv[1], sys.argv[2]


class SitePicker(BrowserCase):
    database = fixture.HeadOffice.DATABASE

    def tiles(self):
        return sorted(self.texts(".tile h2"))

    def pick(self, site):
        self.browser.find_element(By.CSS_SELECTOR, "#site-pick option[value='%s']" % site).click()
        self.browser.find_element(By.ID, "site-show").click()

    def test_choosing_a_site_changes_the_tiles(self):
        OFFICE.insert("alpha", "door1", "36.5°C", "NORMAL")
        OFFICE.insert("beta", "door1", "38.6°C", "HIGH")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        self.assertEqual(self.tiles(), ["door1 alpha", "door1 beta"])
        self.pick("beta")
        self.wait_for(lambda: self.tiles() == ["door1 beta"], "beta's tiles")
        self.live()
        self.assertEqual(self.browser.find_element(By.ID, "site-pick").get_attribute("value"), "beta")
        OFFICE.insert("alpha", "door2", "36.6°C", "NORMAL")
        OFFICE.insert("beta", "door3", "36.7°C", "NORMAL")
        self.wait_for(lambda: self.tiles() == ["door1 beta", "door3 beta"], "beta's new door, live")
        self.assertEqual({row[0] for row in self.newest_rows()}, {"beta"})
        self.pick("")
        self.wait_for(lambda: len(self.tiles()) == 4, "every site's tiles")


if __name__ == "__main__":
    need_chromium()
    fixture.Site(SQL)  # the roles
    OFFICE = fixture.HeadOffice(SQL)
    SitePicker.program = PROGRAM
    SitePicker.site = OFFICE  # emptied before each test
    unittest.main(argv=sys.argv[:1], verbosity=2)
