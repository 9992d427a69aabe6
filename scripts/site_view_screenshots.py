"""Takes the site view's screenshots: see site_view_screenshots.sh."""
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "site_view"))
import site_view_fixture as fixture  # noqa: E402
from browser_fixture import start_browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

program, sql, docs = sys.argv[1:4]
site = fixture.Site(sql)
# A made-up day for every door: the morning rush, then a steady flow, a few HIGH readings.
day = "02-03-2026"
today = fixture.today()
now = datetime.datetime.now()
elapsed = max(600, (now.hour * 3600 + now.minute * 60 + now.second) - 6 * 3600 - 1800)
fixture.psql(fixture.admin(), """
INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, status,
                          "time", "date", received_at)
SELECT 'door' || (1 + i % 6), i, 'GUEST', CASE WHEN i % 50 = 0 THEN 'A. Example' ELSE 'NAME' END,
       'CONTACT', to_char(t, 'FM90.0') || '°C',
       CASE WHEN t < 36.0 THEN 'LOW' WHEN t < 37.3 THEN 'NORMAL' WHEN t < 38.0 THEN 'SLIGHT'
            ELSE 'HIGH' END,
       to_char(time '06:30' + (s || ' seconds')::interval, 'HH24:MI:SS'), d,
       CASE WHEN d = 'TODAY' THEN now() - ((ELAPSED - s) || ' seconds')::interval
            - CASE WHEN i % 6 = 5 THEN interval '25 minutes' ELSE interval '0' END
            ELSE now() - interval '300 days' END
FROM (SELECT i, d,
             round((36.7 + 0.35 * sin(i * 12.9898) + CASE WHEN i % 41 = 0 THEN 1.8
                    WHEN i % 23 = 0 THEN -1.0 WHEN i % 29 = 0 THEN 0.9 ELSE 0 END)::numeric, 1) t,
             CASE WHEN i % 4 = 0 THEN (i * 7) % 7200 ELSE (i * 37) % ELAPSED END s
      FROM generate_series(1, 900) i, (VALUES ('DAY'), ('TODAY')) days(d)) r
WHERE d = 'DAY' OR s < ELAPSED
""".replace("TODAY", today).replace("DAY", day).replace("ELAPSED", str(elapsed)))
view = fixture.View(program)
browser = start_browser()
try:
    browser.set_window_size(1280, 1000)
    browser.get(view.url + "/sign-in")
    browser.find_element(By.ID, "role").send_keys("office")
    browser.find_element(By.ID, "password").send_keys(fixture.PASSWORDS["office"])
    browser.find_element(By.ID, "sign-in").click()
    time.sleep(1.5)
    browser.save_screenshot(os.path.join(docs, "site_view_today.png"))
    browser.set_window_size(1100, 1250)
    browser.get(view.url + "/day?date=2026-03-02")
    time.sleep(0.5)
    browser.save_screenshot(os.path.join(docs, "site_view_day.png"))
    # The search and the range download, at a laptop's size and a phone's.
    for name, path in (("search", "/search?q=example&from=2026-03-01&to=" + datetime.date.today().isoformat()),
                       ("downloads", "/downloads")):
        for size, (width, height) in (("", (1366, 768)), ("_phone", (390, 844))):
            browser.set_window_size(width, height)
            browser.get(view.url + path)
            time.sleep(0.5)
            browser.save_screenshot(os.path.join(docs, "site_view_%s%s.png" % (name, size)))
finally:
    browser.quit()
    view.stop()
print("wrote site_view_today.png and site_view_day.png in " + docs)
