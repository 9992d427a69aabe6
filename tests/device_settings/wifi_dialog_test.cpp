// The Wifi configuration dialog: its layout, its three buttons and the current-window rules
// with the reader's changes applied on the UI thread.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <string>

#include "device_settings/ui/wifi_dialog.h"
#include "device_settings_test_support.h"
#include "device_link/reader/posted_screen.h"
#include "shell/widget_screen.h"

using namespace device_settings_test;
using namespace std::string_literals;

namespace {

// Opens real Wi-Fi windows, presses their buttons and feeds device lines to the reader's pass,
// then checks the widgets and the pending command. Button presses end in the shared device's
// pending command, and nothing here sends it on. Device lines go through handle_line to a
// PostedScreen, and receive() flushes that and runs the event loop before widgets are read.
// wifi_window().get() gives the widgets of the current window, or null once that one is closed, so
// tests with two windows copy the older one's widgets first.
class WifiDialogTest : public testing::Test, protected WithStation {
 protected:
  void SetUp() override {
    qt_app();
    reset_windows();
  }
  void TearDown() override { reset_windows(); }

  QWidget* open_window() {
    // Listed before opening, so that newest_window can tell the new window from older ones with
    // the same title.
    const QWidgetList before = QApplication::topLevelWidgets();
    open_wifi_configuration(nullptr, device(), wifi_window());
    return newest_window("Wifi configuration", before);
  }

  static void press(QWidget* window, const char* text) {
    // find_widget records a failure and returns null when no button has the text, so the test
    // fails without clicking through a null pointer.
    if (auto* button = find_widget<QPushButton>(window, text)) button->click();
  }

  // Lines through the reader's pass, with its changes applied as the UI thread does.
  void receive(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) handle_line(line, context);
    screen.flush();
    QCoreApplication::processEvents();
  }

  // The screen, port and run are declared before the context because it is built from them.
  PostedScreen screen{parts.screen, parts.waiting_room};
  RecordingPort port;
  ReaderRun run;
  PassContext context{screen, port, run, parts.state.device, parts.state.reader, parts.spool};
};

TEST_F(WifiDialogTest, WindowHasItsTitleSizeAndWidgetsInPlace) {
  QWidget* window = open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(300, 500));
  const WifiWidgets* w = wifi_window().get();
  EXPECT_EQ(w->wscr->pos(), QPoint(30, 25));
  EXPECT_EQ(w->wscr->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(w->pw->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w->ssid->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(w->ssid->pos(), QPoint(147, 250));
  EXPECT_EQ(w->pw->pos(), QPoint(147, 300));
  EXPECT_EQ(w->url->geometry(), QRect(30, 400, 250, 30));
  // The status labels have fixed rectangles, so a longer status text must not change their size.
  EXPECT_EQ(w->wifi_status->geometry(), QRect(105, 350, 80, 22));
  EXPECT_EQ(w->set_url_status->geometry(), QRect(105, 450, 60, 22));
  EXPECT_EQ(w->post_url_status->geometry(), QRect(30, 450, 60, 22));
  EXPECT_EQ(w->post_url_status->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(find_widget<QPushButton>(window, "Scan WiFi")->pos(), QPoint(195, 200));

  // Label widths are set in characters, so the expected pixels come from the label's own font and
  // not from a fixed number that would vary between machines.
  const int digit = find_widget<QLabel>(window, "WiFi SSID")->fontMetrics().horizontalAdvance('0');
  EXPECT_EQ(find_widget<QLabel>(window, "WiFi SSID")->width(), 20 * digit);
  EXPECT_EQ(find_widget<QLabel>(window, "Enter Password")->width(), 15 * digit);
  // Room for 30 characters beside the scroll bar, and for 10 lines.
  EXPECT_GE(w->wscr->viewport()->width(), 30 * w->wscr->fontMetrics().horizontalAdvance('0'));
  // The viewport leaves out the scroll bar and frame, so this measures the room the text really
  // gets.
  EXPECT_GE(w->wscr->viewport()->height(), 10 * w->wscr->fontMetrics().lineSpacing());
}

TEST_F(WifiDialogTest, ScanWifiRestartsTheListAndQueuesTheScan) {
  QWidget* window = open_window();
  // Old text shows whether the button replaces the list or adds to it; the comparison below
  // accepts only the replacement.
  wifi_window().get()->wscr->setPlainText("old list\n");
  press(window, "Scan WiFi");
  EXPECT_EQ(wifi_window().get()->wscr->toPlainText(), "wifi Scanning......\n");
  EXPECT_EQ(pending().hex_text, "5753");
  EXPECT_TRUE(pending().waiting);
}

TEST_F(WifiDialogTest, SetWifiAndSetUrlQueueTheEntriesAsTyped) {
  struct Case {
    QString ssid, password, url;
    std::string credentials, url_command;
  };
  // Entries go out unescaped and untrimmed: the "|" and "," in the first password stay as they
  // are, although the command uses both as separators, and "ö" becomes the UTF-8 bytes C3 B6.
  // Empty entries still queue a command.
  const Case cases[] = {
      {"Office", "p|ss,wörd", "http://h/p?a=1", "S:Office,P:p|ss,w\xC3\xB6rd|",
       "URL:http://h/p?a=1|"},
      {"", "", "", "S:,P:|", "URL:|"},
      {" a ", " ", " ", "S: a ,P: |", "URL: |"},
  };
  QWidget* window = open_window();
  const WifiWidgets* w = wifi_window().get();
  for (const Case& c : cases) {
    w->ssid->setText(c.ssid);
    w->pw->setText(c.password);
    w->url->setText(c.url);
    press(window, "Set WiFi");
    // The pending command is held as hex text, so it is turned back into bytes for comparison.
    EXPECT_EQ(protocol::hex_to_bytes(pending().hex_text), c.credentials);
    press(window, "Set URL");
    // Read again after the second press, because the URL command has replaced the credentials as
    // the pending one.
    EXPECT_EQ(protocol::hex_to_bytes(pending().hex_text), c.url_command);
  }
}

TEST_F(WifiDialogTest, ScanListShowsTheListingAsLatin1) {
  open_window();
  // Puts the scanning line in the list first; the received lines must follow it and not replace
  // it.
  scan_WiFi(device(), wifi_window());
  // The bytes E9 and C5 are not valid UTF-8 on their own and show as "é" and "Å" when each byte is
  // read as one Latin-1 character. The CR LF of the count line gives one line break and the added
  // LF the blank line.
  receive({"2 networks found\r\n", "1 Caf\xE9 -40dBm ch:01\r\n", "2 \xC5sa -52dBm ch:06\r\n"});
  EXPECT_EQ(wifi_window().get()->wscr->toPlainText().toStdString(),
            "wifi Scanning......\n2 networks found\n\n1 Café -40dBm\n2 Åsa -52dBm\n");
}

TEST_F(WifiDialogTest, StatusLabelsShowTheDeviceLines) {
  open_window();
  receive({"Wifi Connected\r\n", "Success\r\n", "-1\r\n"});
  const WifiWidgets* w = wifi_window().get();
  EXPECT_EQ(w->wifi_status->text(), "Connected");
  EXPECT_EQ(w->set_url_status->text(), "Success");
  EXPECT_EQ(w->post_url_status->text(), "Fail");
  // A second batch shows that a later status replaces the label's text instead of adding to it.
  receive({"200\r\n", "WiFi Disconnected\r\n"});
  EXPECT_EQ(w->post_url_status->text(), "Post");
  EXPECT_EQ(w->wifi_status->text(), "Disconnected");
}

TEST_F(WifiDialogTest, TwoWindowsOnlyTheNewerFollowsAndOlderButtonsActOnIt) {
  QWidget* older = open_window();
  // Copied by value, since get() gives the newer window's widgets after the next open. The copied
  // pointers stay usable while the older window exists.
  const WifiWidgets older_widgets = *wifi_window().get();
  older_widgets.wscr->setPlainText("older list\n");
  open_window();
  const WifiWidgets* newer = wifi_window().get();

  // The buttons look up the current window when pressed, so a press in the older window restarts
  // the newer one's list.
  press(older, "Scan WiFi");
  EXPECT_EQ(older_widgets.wscr->toPlainText(), "older list\n");
  EXPECT_EQ(newer->wscr->toPlainText(), "wifi Scanning......\n");

  receive({"1 networks found\r\n", "1 Office -38dBm ch:01\r\n", "Wifi Connected\r\n"});
  EXPECT_EQ(older_widgets.wscr->toPlainText(), "older list\n");
  EXPECT_TRUE(newer->wscr->toPlainText().endsWith("1 Office -38dBm\n"));
  EXPECT_EQ(older_widgets.wifi_status->text(), "");
  EXPECT_EQ(newer->wifi_status->text(), "Connected");

  older_widgets.ssid->setText("older");
  newer->ssid->setText("newer");
  press(older, "Set WiFi");
  // The credentials come from the newer window's entries even though the older window's button was
  // pressed.
  EXPECT_EQ(protocol::hex_to_bytes(pending().hex_text), "S:newer,P:|");
}

TEST_F(WifiDialogTest, ClosedCurrentWindowTakesNoChangeAndItsOlderButtonsQueueNothing) {
  QWidget* older = open_window();
  const WifiWidgets older_widgets = *wifi_window().get();
  QWidget* newer = open_window();
  newer->close();
  // Runs the deletion that closing has scheduled, so the window is really gone before the check
  // that none is current.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The older window is still open but does not become current again; null here is what the rest
  // of the test depends on.
  ASSERT_EQ(wifi_window().get(), nullptr);

  // The older buttons find no current window, so they neither queue a command nor touch their own
  // list.
  for (const char* button : {"Scan WiFi", "Set WiFi", "Set URL"}) press(older, button);
  EXPECT_FALSE(pending().waiting);
  EXPECT_EQ(older_widgets.wscr->toPlainText(), "");

  // The listing state still goes on while nothing is appended anywhere.
  receive({"3 networks found\r\n", "1 Office -38dBm ch:01\r\n", "Wifi Connected\r\n"});
  EXPECT_EQ(older_widgets.wscr->toPlainText(), "");
  EXPECT_EQ(older_widgets.wifi_status->text(), "");
  EXPECT_FALSE(reader_state().scan_listing_open);
  // The Wi-Fi line ended the listing before a line with the key came, so the key from the count
  // line is still there, just as with a window open.
  EXPECT_EQ(run.wifi_count, "3 ");
}

}  // namespace
