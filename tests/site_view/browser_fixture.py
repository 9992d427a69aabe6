"""Debian's chromium, headless, driven by selenium, for the site view's tests in a real
browser; skips (77) when chromium, its driver or python3-selenium is not installed."""
import shutil
import tempfile

import site_view_fixture as fixture

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
except ImportError:
    fixture.skip("python3-selenium is not installed")

CHROMIUM, DRIVER = shutil.which("chromium"), shutil.which("chromedriver")
WAIT = 10  # seconds: a bound for the slowest machine, not the expected time


def need_chromium():
    if not CHROMIUM or not DRIVER:
        fixture.skip("chromium and chromium-driver are not installed")


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1280,900",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="site-view-chromium-")):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(DRIVER), options=options)



def gone(element):
    """Whether element left the page. While the next page replaces it, Chromium may answer
    "does not belong to the document" instead of a stale element."""
    try:
        element.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException as error:
        if "does not belong to the document" in str(error):
            return True
        raise

class BrowserCase(fixture.ViewCase):
    """Steps of a browser test on self.browser and the view self.view: one view of the
    program and one browser for the class, the site emptied before each test. The test
    module sets program and site before it runs."""
    site = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        super().tearDownClass()

    def setUp(self):
        self.site.empty()
        self.browser.delete_all_cookies()

    def wait_for(self, condition, what, bound=WAIT):
        WebDriverWait(self.browser, bound).until(lambda _: condition(), message=what)

    def sign_in(self, role, password, view=None):
        self.browser.get((view or self.view).url + "/sign-in")
        self.browser.find_element(By.ID, "role").send_keys(role)
        self.browser.find_element(By.ID, "password").send_keys(password)
        button = self.browser.find_element(By.ID, "sign-in")
        button.click()
        # The answer, whichever it is, is a new page: the next step starts from it, never
        # from a sign-in still on its way (its session cookie not set yet).
        WebDriverWait(self.browser, WAIT).until(lambda _: gone(button),
                                                message="the answer to the sign-in")

    def live(self, bound=WAIT):
        self.wait_for(lambda: self.live_text() == "live", "the stream", bound)

    def live_text(self):
        """What the page says of its stream; "" while no Today page is shown."""
        return self.browser.execute_script(
            "const live = document.getElementById('live'); return live ? live.textContent : '';")

    def newest_rows(self):
        """The live list's rows as texts, read in one go: the stream may rebuild it."""
        return self.browser.execute_script(
            "return [...document.querySelectorAll('#newest tr')].map("
            "row => [...row.cells].map(cell => cell.textContent));")

    def texts(self, selector):
        return self.browser.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);", selector)
