"""The view at head office, over HTTP: the records of two sites, door1 at both, never merge;
the site picker filters every page, the event stream and the downloads; a site whose link to
head office is down says so; a single site shows no picker.
usage: head_office_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)"""
import http.client
import json
import re
import sys
import time
import unittest

import site_view_fixture as fixture

PROGRAM, SQL = sys.argv[1], sys.argv[2]
WAIT = 30  # seconds: a bound for the slowest machine, not the expected time


def tiles(page):
    """Each tile as (site, door, total)."""
    return re.findall(r'<section class="tile"><h2><a [^>]*>([^<]*)</a> <span class="site">([^<]*)</span>'
                      r'.*?class="total">Total (\d+)<', page.text.decode(), re.S)


class HeadOfficeView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        OFFICE.insert("alpha", "door1", "36.5°C", "NORMAL", name="Ann Alpha")
        OFFICE.insert("beta", "door1", "38.6°C", "HIGH", name="Ann Beta")
        OFFICE.insert("beta", "door1", "36.6°C", "NORMAL")
        OFFICE.insert("beta", "door2", "36.7°C", "NORMAL")
        OFFICE.subscribe("beta")
        cls.view = fixture.View(PROGRAM, database=fixture.HeadOffice.DATABASE)
        cls.client = fixture.Client(cls.view)
        assert cls.client.sign_in("office", fixture.PASSWORDS["office"]).status == 303

    @classmethod
    def tearDownClass(cls):
        cls.view.stop()

    def get(self, path):
        response = self.client.request("GET", path)
        self.assertEqual(response.status, 200, path)
        return response

    def test_door1_of_two_sites_never_merges(self):
        page = self.get("/")
        self.assertEqual(sorted(tiles(page)), [("door1", "alpha", "1"), ("door1", "beta", "2"),
                                               ("door2", "beta", "1")])
        self.assertIn(b'href="/door?site=alpha&amp;station=door1&amp;date=', page.text)
        for site, count in (("alpha", b"1 reading,"), ("beta", b"2 readings,")):
            door = self.get("/door?site=%s&station=door1" % site)
            self.assertIn(count, door.text, site)
        self.assertIn(b"<td>alpha</td><td><a", self.get("/day").text)  # the counts name the site

    def test_a_site_manager_sees_only_the_sites_of_their_group(self):
        fixture.psql(OFFICE.admin, "CREATE ROLE alpha_sites NOLOGIN IN ROLE meridal_site_manager; "
                                   "INSERT INTO head_office_site_groups VALUES ('alpha_sites', 'alpha'); "
                                   "CREATE ROLE alma LOGIN PASSWORD 'alma-secret' IN ROLE alpha_sites")
        manager = fixture.Client(self.view)
        self.assertEqual(manager.sign_in("alma", "alma-secret").status, 303)
        page = manager.request("GET", "/")
        # One site's manager sees it as at a site: one tile, and no other site's name, link
        # line or picker.
        self.assertEqual(re.findall(r'class="total">Total (\d+)<', page.text.decode()), ["1"])
        self.assertNotIn(b"beta", page.text)
        self.assertIn(b"The link from beta", self.get("/").text)

    def test_high_readings_keep_each_sites_acknowledgement_and_offer_no_marking(self):
        day = "01-12-2026"
        for site in ("alpha", "beta"):  # the same reading at the same door of two sites
            fixture.psql(OFFICE.admin,
                         "INSERT INTO site_records (site, station, local_rowid, temp, status, \"time\", "
                         "\"date\", received_at) VALUES ('%s', 'door3', 1, '39.1°C', 'HIGH', '06:00:00', "
                         "'%s', now())" % (site, day))
        fixture.psql(OFFICE.admin,
                     "INSERT INTO site_acknowledgements (site, station, \"date\", \"time\", temp, status, "
                     "occurrence, acknowledged_by, acknowledged_at, note) VALUES ('beta', 'door3', '%s', "
                     "'06:00:00', '39.1°C', 'HIGH', 0, 'beta_office', now(), 'sent home')" % day)
        page = self.get("/high?date=2026-12-01").text.decode()
        self.assertIn("2 HIGH readings, 1 not yet dealt with", page)
        self.assertEqual(page.count("by beta_office"), 1)
        self.assertIn('id="no-acknowledging"', page)
        self.assertNotIn('class="acknowledge"', page)
        # Each row names its site, and a picked site's page holds only its own.
        self.assertIn("<th>Site</th><th>Door</th>", page)
        self.assertIn("<td>alpha</td><td>door3</td>", page)
        alpha = self.get("/high?site=alpha&date=2026-12-01").text.decode()
        self.assertIn("1 HIGH reading, 1 not yet dealt with", alpha)
        self.assertNotIn("beta_office", alpha)

    def test_the_picker_filters_pages_and_the_stream(self):
        page = self.get("/")
        options = re.findall(r'<option value="([^"]*)"[^>]*>([^<]*)</option>', page.text.decode())
        self.assertEqual(options, [("", "All sites"), ("alpha", "alpha"), ("beta", "beta")])
        self.assertIn(b"<li>beta, door1 at ", page.text)  # the HIGH alert names the site
        alpha = self.get("/?site=alpha")
        self.assertEqual(tiles(alpha), [("door1", "alpha", "1")])
        self.assertIn(b'class="alerts none"', alpha.text)
        self.assertIn(b'<option value="alpha" selected>', alpha.text)
        self.assertIn(b'href="/search?site=alpha"', alpha.text)
        self.assertIn(b'href="/high?site=alpha"', alpha.text)
        name, state = self.client.first_event("/events?site=beta")
        self.assertEqual(name, "event: today")
        self.assertEqual(sorted((d["site"], d["station"], d["total"]) for d in state["doors"]),
                         [("beta", "door1", 2), ("beta", "door2", 1)])
        self.assertEqual({row["site"] for row in state["rows"]}, {"beta"})
        self.assertTrue(state["many_sites"])

    def test_search_and_downloads_per_site_or_across_all(self):
        hits = self.get("/search?site=beta&q=ann").text.decode()
        self.assertIn("Ann Beta", hits)
        self.assertNotIn("Ann Alpha", hits)
        self.assertIn("Ann Alpha", self.get("/search?q=ann").text.decode())
        one = self.get("/range-download?site=beta&format=csv")
        self.assertIn("head_office_beta_all_doors_", one.getheader("Content-Disposition"))
        lines = one.text.decode("utf-8-sig").splitlines()
        self.assertTrue(lines[0].endswith("ACKNOWLEDGEMENT_NOTE"), lines[0])
        self.assertEqual(len(lines), 4)  # the header and beta's three rows
        every = self.get("/range-download?format=csv").text.decode("utf-8-sig").splitlines()
        self.assertTrue(every[0].endswith(",SITE"), every[0])
        self.assertEqual(sorted(line.rsplit(",", 1)[1] for line in every[1:]), ["alpha", "beta", "beta", "beta"])

    def test_a_link_that_is_down_says_so_and_a_silent_door_does_not(self):
        page = self.get("/").text.decode()
        links = re.findall(r'<li class="(link-[a-z]+)">([^<]*)</li>', page)
        self.assertEqual(links, [("link-down", "The link from beta to head office is down, nothing came from it yet")])
        self.assertEqual(re.findall(r'<li class="link', self.get("/?site=alpha").text.decode()), [])
        _, state = self.client.first_event()
        self.assertEqual(state["links"], [{"up": False, "text": links[0][1]}])

    def test_live_rows_come_with_the_site_named_in_the_notification(self):
        stream = http.client.HTTPConnection("127.0.0.1", self.view.port, timeout=WAIT)
        try:
            stream.request("GET", "/events?site=alpha", headers={"Cookie": self.client.cookie})
            response = stream.getresponse()
            before = self.next_state(response)
            OFFICE.insert("alpha", "door3", "36.4°C", "NORMAL")
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                state = self.next_state(response)
                if any(d["station"] == "door3" for d in state["doors"]):
                    break
            else:
                self.fail("the new row never came")
            self.assertNotIn("door3", [d["station"] for d in before["doors"]])
            self.assertEqual({d["site"] for d in state["doors"]}, {"alpha"})
        finally:
            stream.close()
            fixture.psql(OFFICE.admin, "DELETE FROM site_records WHERE station = 'door3'")

    @staticmethod
    def next_state(response):
        while True:
            line = response.readline().decode()
            if line.startswith("data: "):
                return json.loads(line[len("data: "):])


class SingleSite(unittest.TestCase):
    def test_a_single_site_shows_no_picker_and_no_site(self):
        SITE.empty()
        SITE.insert("door1", "36.5°C", "NORMAL")
        view = fixture.View(PROGRAM)
        try:
            client = fixture.Client(view)
            self.assertEqual(client.sign_in("office", fixture.PASSWORDS["office"]).status, 303)
            page = client.request("GET", "/").text
            for absent in (b"site-pick", b"site-links", b'class="site"', b"site="):
                self.assertNotIn(absent, page)
            self.assertIn(b'href="/door?station=door1&amp;date=', page)
            _, state = client.first_event()
            self.assertFalse(state["many_sites"])
            self.assertEqual(state["links"], [])
        finally:
            view.stop()


if __name__ == "__main__":
    SITE = fixture.Site(SQL)
    OFFICE = fixture.HeadOffice(SQL)
    unittest.main(argv=sys.argv[:1], verbosity=2)
