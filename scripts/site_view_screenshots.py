"""Takes the site view's screenshots: see site_view_screenshots.sh."""
import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "site_view"))
import site_view_fixture as fixture  # noqa: E402
from browser_fixture import WAIT, start_browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

program, sql, docs = sys.argv[1:4]
site = fixture.Site(sql)
# A made-up day for every door: the morning rush, then a steady flow, a few HIGH readings,
# one door in °F. Rows that would share a door, day, time, temperature and status are
# numbered apart by occurrence, as the site keeps a door's repeated readings.
day = "02-03-2026"
today = fixture.today()
now = datetime.datetime.now()
elapsed = max(600, (now.hour * 3600 + now.minute * 60 + now.second) - 6 * 3600 - 1800)
fixture.psql(fixture.admin(), """
WITH made AS (
  SELECT 'door' || (1 + i % 6) AS station, i, d, s, t,
         CASE WHEN i % 6 = 3 THEN to_char(t * 1.8 + 32, 'FM990.0') || '°F'
              ELSE to_char(t, 'FM90.0') || '°C' END AS temp,
         CASE WHEN t < 36.0 THEN 'LOW' WHEN t < 37.3 THEN 'NORMAL' WHEN t < 38.0 THEN 'SLIGHT'
              ELSE 'HIGH' END AS status,
         to_char(time '06:30' + (s || ' seconds')::interval, 'HH24:MI:SS') AS "time"
  FROM (SELECT i, d,
               round((36.7 + 0.35 * sin(i * 12.9898) + CASE WHEN i % 41 = 0 THEN 1.8
                      WHEN i % 23 = 0 THEN -1.0 WHEN i % 29 = 0 THEN 0.9 ELSE 0 END)::numeric, 1) t,
               CASE WHEN i % 4 = 0 THEN (i * 7) % 7200 ELSE (i * 37) % ELAPSED END s
        FROM generate_series(1, 900) i, (VALUES ('DAY'), ('TODAY')) days(d)) r
  WHERE d = 'DAY' OR s < ELAPSED)
INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, status,
                          "time", "date", received_at, occurrence)
SELECT station, i, CASE WHEN i % 50 = 0 THEN 'E' || i ELSE 'GUEST' END,
       CASE WHEN i % 50 = 0 THEN 'A. Example' ELSE 'NAME' END,
       CASE WHEN i % 50 = 0 THEN '0170 000' || i ELSE 'CONTACT' END, temp, status, "time", d,
       CASE WHEN d = 'TODAY' THEN now() - ((ELAPSED - s) || ' seconds')::interval
            - CASE WHEN i % 6 = 5 THEN interval '25 minutes' ELSE interval '0' END
            ELSE now() - interval '300 days' END,
       row_number() OVER (PARTITION BY station, d, "time", temp, status ORDER BY i) - 1
FROM made
""".replace("TODAY", today).replace("DAY", day).replace("ELAPSED", str(elapsed)))
view = fixture.View(program)
browser = start_browser()
shots = []


def shot(name, width, height, path, ready):
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
    browser.get(view.url + path)
    WebDriverWait(browser, WAIT).until(lambda _: ready(), message=name)
    browser.save_screenshot(os.path.join(docs, name))
    shots.append(name)


def live():
    return browser.execute_script("const l = document.getElementById('live'); return l && l.textContent") == "live"


def shown():
    return browser.execute_script("return document.readyState") == "complete"


def sign_in():
    """Signs in as the reader office and waits for its live Today page."""
    browser.get(view.url + "/sign-in")
    browser.find_element(By.ID, "role").send_keys("office")
    browser.find_element(By.ID, "password").send_keys(fixture.PASSWORDS["office"])
    browser.find_element(By.ID, "sign-in").click()
    WebDriverWait(browser, WAIT).until(lambda _: live(), message="the Today page")


try:
    sign_in()
    shot("site_view_today.png", 1366, 768, "/", live)
    shot("site_view_today_phone.png", 390, 844, "/", live)
    shot("site_view_wall.png", 1920, 1080, "/?wall=1", live)
    shot("site_view_day.png", 1366, 768, "/day?date=2026-03-02", shown)
    shot("site_view_day_phone.png", 390, 844, "/day?date=2026-03-02", shown)
    shot("site_view_door_day.png", 1366, 768, "/door?station=door1&date=2026-03-02&page=1", shown)
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    shot("site_view_day_print.png", 794, 1123, "/day?date=2026-03-02", shown)  # A4 at 96 dpi
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "screen"})
    # The search and the range download, at a laptop's size and a phone's.
    for name, path in (("search", "/search?q=example&from=2026-03-01&to=" + datetime.date.today().isoformat()),
                       ("downloads", "/downloads")):
        for size, (width, height) in (("", (1366, 768)), ("_phone", (390, 844))):
            shot("site_view_%s%s.png" % (name, size), width, height, path, shown)
    # Head office: two sites' doors, door1 at both, and one site whose link is down.
    office = fixture.HeadOffice(sql)
    fixture.psql(office.admin, """
INSERT INTO site_records (site, station, local_rowid, employee_id, name, contact, temp, status,
                          "time", "date", received_at)
SELECT CASE WHEN i % 2 = 0 THEN 'north' ELSE 'south' END, 'door' || (1 + i % 6 / 2), i, 'GUEST',
       'NAME', 'CONTACT', to_char(CASE WHEN i % 80 = 7 THEN 38.4 ELSE 36.2 + (i % 9) * 0.2 END, 'FM90.0') || '°C',
       CASE WHEN i % 80 = 7 THEN 'HIGH' WHEN i % 9 > 6 THEN 'SLIGHT' ELSE 'NORMAL' END,
       to_char(now() - (i || ' seconds')::interval, 'HH24:MI:SS'), 'TODAY',
       now() - (i || ' seconds')::interval - CASE WHEN i % 2 = 1 THEN interval '40 minutes' ELSE interval '0' END
FROM generate_series(1, 180) i
""".replace("TODAY", today))
    office.subscribe("south")
    head_office = fixture.View(program, database=office.DATABASE)
    view.stop()
    view = head_office
    browser.delete_all_cookies()
    sign_in()
    shot("site_view_head_office.png", 1366, 768, "/", live)
finally:
    browser.quit()
    view.stop()
print("wrote " + ", ".join(shots) + " in " + docs)
