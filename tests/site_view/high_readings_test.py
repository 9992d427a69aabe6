"""HIGH readings to act on, in a real browser against a real server: the live alert at the top
of the Today page, its sound and its notification, the HIGH page, and acknowledgements (who
may make one, and only from the view's own page).
usage: high_readings_test.py MERIDAL_SITE_VIEW SITE_SERVER_SQL (under with_site_server.sh)
Skips (77) when chromium, its driver or selenium is not installed."""
import datetime
import io
import sys
import unittest
import wave

import site_view_fixture as fixture
from browser_fixture import By, BrowserCase, need_chromium

PROGRAM, SQL = sys.argv[1], sys.argv[2]
# Stands in for the browser's Notification and Audio, recording what the page asks of them.
FAKE_NOTIFY_AND_SOUND = """
window.told = []; window.played = 0;
window.Notification = class { constructor(title, options) { window.told.push([title, options.body]); } };
Notification.permission = "granted";
window.Audio = class { play() { window.played += 1; return Promise.resolve(); } };
"""


def acknowledgements():
    return fixture.psql(fixture.admin(),
                        "SELECT string_agg(concat_ws('|', acknowledged_by, station, temp, note, "
                        "acknowledged_at > now() - interval '5 minutes'), E'\\n') FROM site_acknowledgements")


def key_form(station, time_text, temp, token, date=None, note=""):
    return {"form_token": token, "station": station, "date": date or fixture.today(), "time": time_text,
            "temp": temp, "occurrence": "0", "note": note}


class HighReadings(BrowserCase):
    def setUp(self):
        super().setUp()
        fixture.psql(fixture.admin(), "TRUNCATE site_acknowledgements")

    def alert_items(self):
        return self.texts("#alert-list li")

    def alert_shown(self):
        return self.browser.execute_script(
            "const box = document.getElementById('high-alerts');"
            "return !box.classList.contains('none') && getComputedStyle(document.getElementById("
            "'alert-list')).display !== 'none';")

    def test_a_high_reading_shows_at_the_top_and_is_acknowledged(self):
        SITE.insert("door1", "36.5°C", "NORMAL")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        self.assertFalse(self.alert_shown())
        SITE.insert("door2", "38.9°C", "HIGH", name="Ann Example", time_text="10:15:30")
        self.wait_for(lambda: self.alert_items() == ["door2 at 10:15:30: 38.9°C, Ann Example"], "the alert")
        self.assertTrue(self.alert_shown())
        # At the top: the first thing under the heading, above the banner and the tiles.
        self.assertEqual(self.browser.execute_script(
            "return document.querySelector('main h1').nextElementSibling.id;"), "high-alerts")
        self.assertEqual(self.texts("#alerts-head"), ["1 HIGH reading not yet dealt with: deal with them"])

        self.browser.find_element(By.ID, "high-banner").click()
        self.wait_for(lambda: self.browser.find_elements(By.ID, "high-readings"), "the HIGH page")
        rows = self.browser.execute_script(
            "return [...document.querySelectorAll('#high-readings tr')].map("
            "row => [...row.cells].slice(0, 5).map(cell => cell.textContent));")
        self.assertEqual(rows, [["door2", "10:15:30", "38.9°C", "Ann Example", ""]])
        self.browser.find_element(By.CSS_SELECTOR, "form.acknowledge input[name=note]").send_keys(
            "Sent home <b>now</b>")
        self.browser.find_element(By.CSS_SELECTOR, "form.acknowledge button").click()
        self.wait_for(lambda: self.texts("td.acknowledged .note") == ["Sent home <b>now</b>"], "the acknowledgement")
        self.assertRegex(self.texts("td.acknowledged .who")[0], r"^by office at \d\d-\d\d-\d{4} \d\d:\d\d:\d\d$")
        self.assertEqual(acknowledgements(), "office|door2|38.9°C|Sent home <b>now</b>|t")

        self.browser.get(self.view.url + "/")
        self.live()
        self.assertFalse(self.alert_shown())

    def test_a_mark_made_elsewhere_clears_the_alert_of_an_open_page(self):
        SITE.insert("door1", "38.3°C", "HIGH", time_text="11:11:11")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        self.wait_for(lambda: len(self.alert_items()) == 1, "the alert")
        elsewhere = fixture.Client(self.view)
        elsewhere.sign_in("office", fixture.PASSWORDS["office"])
        token = elsewhere.form_token(elsewhere.request("GET", "/high"))
        self.assertEqual(elsewhere.request("POST", "/acknowledge",
                                           key_form("door1", "11:11:11", "38.3°C", token)).status, 303)
        self.wait_for(lambda: not self.alert_shown(), "the alert to leave")
        self.assertEqual(self.alert_items(), [])

    def test_an_arrival_sounds_once_turned_on_and_notifies_without_record_data(self):
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.live()
        self.browser.execute_script(FAKE_NOTIFY_AND_SOUND)
        SITE.insert("door1", "39.4°C", "HIGH", name="Bo Private")
        self.wait_for(lambda: len(self.alert_items()) == 1, "the first alert")
        self.wait_for(lambda: self.browser.execute_script("return window.told.length") == 1, "a notification")
        self.assertEqual(self.browser.execute_script("return window.played"), 0)  # sound is off
        self.browser.find_element(By.ID, "sound-on").click()
        self.assertEqual(self.texts("#sound-on"), ["Turn sound off"])
        SITE.insert("door2", "38.8°C", "HIGH", name="Cy Private")
        self.wait_for(lambda: len(self.alert_items()) == 2, "the second alert")
        self.wait_for(lambda: self.browser.execute_script("return window.told.length") == 2, "a notification")
        # Once on the click that turned it on, once at the arrival.
        self.assertEqual(self.browser.execute_script("return window.played"), 2)
        told = " ".join(" ".join(pair) for pair in self.browser.execute_script("return window.told"))
        for record_text in ("door1", "door2", "39.4", "38.8", "Private"):
            self.assertNotIn(record_text, told)

    def test_a_picked_day_lists_its_high_readings_newest_first(self):
        yesterday = (datetime.date.today() - datetime.timedelta(days=1)).strftime("%d-%m-%Y")
        for door, time_text, status in (("door1", "08:00:00", "HIGH"), ("door2", "10:00:00", "HIGH"),
                                        ("door1", "09:00:00", "HIGH"), ("door2", "09:30:00", "NORMAL")):
            SITE.insert(door, "38.1°C", status, time_text=time_text, date=yesterday)
        SITE.insert("door1", "38.5°F", "HIGH", time_text="11:00:00")
        self.sign_in("office", fixture.PASSWORDS["office"])
        self.wait_for(lambda: self.browser.find_elements(By.ID, "newest"), "the Today page")
        picked = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
        self.browser.get(self.view.url + "/high?date=" + picked)
        self.assertEqual(self.texts("#high-readings tr td:nth-child(2)"), ["10:00:00", "09:00:00", "08:00:00"])
        self.assertIn("3 HIGH readings, 3 not yet dealt with", self.texts("#high-count")[0])
        self.browser.get(self.view.url + "/high")
        self.assertEqual(self.texts("#high-readings tr td:nth-child(3)"), ["38.5°F"])  # its unit as stored

    def test_a_door_role_cannot_acknowledge(self):
        SITE.insert("door1", "38.7°C", "HIGH", time_text="07:00:00")
        self.sign_in("door1", fixture.PASSWORDS["door1"])
        self.wait_for(lambda: self.browser.find_elements(By.ID, "newest"), "the Today page")
        self.browser.get(self.view.url + "/high")
        self.assertIn("only a supervisor's reader role can mark them as dealt with, at the site",
                      self.texts("#no-acknowledging")[0])
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "form.acknowledge"), [])
        # Posted all the same, with the session's own token.
        door = fixture.Client(self.view)
        door.sign_in("door1", fixture.PASSWORDS["door1"])
        token = door.form_token(door.request("GET", "/high"))
        refused = door.request("POST", "/acknowledge", key_form("door1", "07:00:00", "38.7°C", token))
        self.assertEqual(refused.status, 403)
        self.assertIn(b"Only a supervisor&#39;s reader role can mark HIGH readings", refused.text)
        self.assertEqual(acknowledgements(), "")

    def test_an_acknowledgement_needs_its_sessions_page(self):
        SITE.insert("door2", "38.2°C", "HIGH", time_text="12:00:00")
        office = fixture.Client(self.view)
        office.sign_in("office", fixture.PASSWORDS["office"])
        token = office.form_token(office.request("GET", "/high"))
        other = fixture.Client(self.view)
        other.sign_in("office", fixture.PASSWORDS["office"])
        others_token = other.form_token(other.request("GET", "/high"))
        for case, form, headers, status in (
                ("no token", key_form("door2", "12:00:00", "38.2°C", ""), {}, 403),
                ("another session's token", key_form("door2", "12:00:00", "38.2°C", others_token), {}, 403),
                ("another site's page", key_form("door2", "12:00:00", "38.2°C", token),
                 {"Origin": "https://elsewhere.example"}, 403),
                ("a note too long", key_form("door2", "12:00:00", "38.2°C", token, note="n" * 501), {}, 400),
                ("no such reading", key_form("door2", "12:00:01", "38.2°C", token), {}, 404)):
            with self.subTest(case):
                self.assertEqual(office.request("POST", "/acknowledge", form, headers=headers).status, status)
                self.assertEqual(acknowledgements(), "")
        done = office.request("POST", "/acknowledge", key_form("door2", "12:00:00", "38.2°C", token, note="é" * 500))
        self.assertEqual(done.status, 303)
        self.assertEqual(done.getheader("Location"), "/high?date=" + datetime.date.today().isoformat())
        self.assertEqual(acknowledgements(), "office|door2|38.2°C|" + "é" * 500 + "|t")
        # A second one keeps the first.
        again = other.request("POST", "/acknowledge", key_form("door2", "12:00:00", "38.2°C", others_token, note="x"))
        self.assertEqual(again.status, 303)
        self.assertEqual(acknowledgements(), "office|door2|38.2°C|" + "é" * 500 + "|t")

    def test_the_alert_sound_is_served(self):
        answer = fixture.Client(self.view).request("GET", "/static/high-alert.wav")
        self.assertEqual((answer.status, answer.getheader("Content-Type")), (200, "audio/wav"))
        with wave.open(io.BytesIO(answer.text)) as sound:
            self.assertGreater(sound.getnframes() / sound.getframerate(), 0.1)
        self.assertIn("media-src 'self'", answer.getheader("Content-Security-Policy"))


if __name__ == "__main__":
    need_chromium()
    SITE = fixture.Site(SQL)
    BrowserCase.program, BrowserCase.site = PROGRAM, SITE
    unittest.main(argv=sys.argv[:1], verbosity=2)
