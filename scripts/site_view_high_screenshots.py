"""Takes the screenshots of HIGH readings to act on: see site_view_screenshots.sh."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "site_view"))
import site_view_fixture as fixture  # noqa: E402
from browser_fixture import WAIT, start_browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

program, sql, docs = sys.argv[1:4]
SIZES = {"": (1366, 768), "_phone": (390, 844)}
site = fixture.Site(sql)
# A morning of two doors: steady readings, four HIGH ones, the first already dealt with.
fixture.psql(fixture.admin(), """
INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, status, "time", "date")
SELECT 'door' || (1 + i % 2), i, 'GUEST', 'NAME', 'CONTACT', '36.' || (i % 10) || '°C', 'NORMAL',
       to_char(time '07:00' + i * interval '97 seconds', 'HH24:MI:SS'), 'TODAY'
FROM generate_series(1, 120) i;
INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, status, "time", "date")
VALUES ('door1', 1001, 'E-104', 'A. Example', '555 0142', '38.4°C', 'HIGH', '07:42:10', 'TODAY'),
       ('door2', 1002, 'GUEST', 'NAME', 'CONTACT', '101.3°F', 'HIGH', '08:15:03', 'TODAY'),
       ('door1', 1003, 'E-221', 'B. Sample', 'CONTACT', '39.1°C', 'HIGH', '09:02:44', 'TODAY');
""".replace("TODAY", fixture.today()))
fixture.psql(fixture.conninfo("office", fixture.PASSWORDS["office"]), """
INSERT INTO site_acknowledgements (station, "date", "time", temp, status, occurrence, note)
VALUES ('door1', 'TODAY', '07:42:10', '38.4°C', 'HIGH', 0, 'Sent home; rechecked at 08:00, 37.9°C')
""".replace("TODAY", fixture.today()))
view = fixture.View(program)
browser = start_browser()
wait = WebDriverWait(browser, WAIT)
try:
    browser.get(view.url + "/sign-in")
    browser.find_element(By.ID, "role").send_keys("office")
    browser.find_element(By.ID, "password").send_keys(fixture.PASSWORDS["office"])
    browser.find_element(By.ID, "sign-in").click()
    wait.until(lambda _: browser.execute_script("return document.getElementById('live')?.textContent") == "live")
    # One more arrives while the page is open.
    fixture.psql(fixture.conninfo("door2", fixture.PASSWORDS["door2"]),
                 "INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, \"time\", "
                 "\"date\") VALUES (2001, 'GUEST', 'C. Person', 'CONTACT', '38.6°C', 'HIGH', '09:20:31', '%s')"
                 % fixture.today())
    wait.until(lambda _: len(browser.find_elements(By.CSS_SELECTOR, "#alert-list li")) == 3)
    for suffix, (width, height) in SIZES.items():
        browser.set_window_size(width, height)
        browser.save_screenshot(os.path.join(docs, "site_view_high_alert%s.png" % suffix))
    browser.get(view.url + "/high")
    for suffix, (width, height) in SIZES.items():
        browser.set_window_size(width, height)
        browser.save_screenshot(os.path.join(docs, "site_view_high%s.png" % suffix))
finally:
    browser.quit()
    view.stop()
print("wrote site_view_high_alert.png, site_view_high.png and their _phone versions in " + docs)
