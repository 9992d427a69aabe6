#include "device_link/ui/com_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>
#include <fnmatch.h>
#include <dirent.h>

#include <optional>

#include "common/app_state.h"
#include "common/diagnostics.h"
#include "device_link/reader/reader.h"

namespace {

// Gives an empty list when /dev cannot be read; otherwise the names keep the directory's order,
// unsorted.
std::vector<std::string> candidates_in_dev(const char* pattern) {
  std::vector<std::string> names;
  DIR* dev = opendir("/dev");
  if (!dev) return names;
  while (const dirent* entry = readdir(dev)) {
    const std::string path = std::string("/dev/") + entry->d_name;
    if (fnmatch(pattern, path.c_str(), FNM_PATHNAME) == 0) names.push_back(path);
  }
  closedir(dev);
  return names;
}

std::vector<std::string> platform_candidates() {
#if defined(Q_OS_WIN)
  std::vector<std::string> names;
  // Names that do not exist are weeded out later, when opens() fails on them.
  for (int i = 1; i <= 256; ++i) names.push_back("COM" + std::to_string(i));
  return names;
#elif defined(Q_OS_LINUX) || defined(Q_OS_CYGWIN)
  // A letter must follow "tty": /dev/ttyUSB0 and /dev/ttyS0 match, /dev/tty and /dev/tty1 do not.
  return candidates_in_dev("/dev/tty[A-Za-z]*");
#elif defined(Q_OS_MACOS)
  return candidates_in_dev("/dev/tty.*");
#else
  throw UnsupportedPlatform();
#endif
}

// The port list. It takes a pick from its drop-down list only: Enter in the field, or leaving
// it, also activates an entry whose name the typed text completes to, and typed text is never
// used. A pick activates an entry right as the list closes, in the same event.
class PortList : public QComboBox {
 public:
  PortList(QWidget* parent, UiState& ui) : QComboBox(parent) {
    QObject::connect(this, &QComboBox::activated, this, [this, &ui](int index) {
      if (list_closing_) on_select(ui, itemText(index).toStdString());
    });
  }

  // The flag goes up before the list closes and comes down on the next return to the event loop.
  // An activation in the same event therefore counts as a pick, while a later one from Enter or
  // lost focus finds the flag down.
  void hidePopup() override {
    list_closing_ = true;
    QComboBox::hidePopup();
    QTimer::singleShot(0, this, [this] { list_closing_ = false; });
  }

 private:
  bool list_closing_ = false;
};

// QSerialPort opens a port exclusively, so one already in use, the running reader's included,
// fails here and stays off the list.
bool opens(const std::string& name) {
  QSerialPort probe(QString::fromStdString(name));
  if (!probe.open(QIODevice::ReadWrite)) return false;
  probe.close();
  return true;
}

}  // namespace

std::vector<std::string> serial_ports() {
  std::vector<std::string> result;
  for (const std::string& name : platform_candidates())
    if (opens(name)) result.push_back(name);
  return result;
}

void on_select(UiState& ui, const std::string& picked) { ui.port_name = picked; }

void start(const UiState& ui, DeviceReader& reader) { reader.start(ui.port_name); }

void open_com_settings(QWidget* parent, UiState& ui, DeviceReader& reader, ComWindows& windows) {
  auto* window = new QDialog(parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(" ");
  auto* grid = new QGridLayout(window);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  auto with_margin = [](QWidget* widget, int x, int y) {
    widget->setContentsMargins(x, y, x, y);
    return widget;
  };
  grid->addWidget(with_margin(new QLabel("COM PORT ", window), 10, 10), 0, 0);

  std::vector<std::string> ports;
  try {
    ports = serial_ports();
  } catch (const UnsupportedPlatform& error) {
    log_error(Subsystem::Link, error.what());
    window->show();
    return;
  }
  auto* cb = new PortList(window, ui);
  cb->setEditable(true);
  cb->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& name : ports) cb->addItem(QString::fromStdString(name));
  cb->setCurrentIndex(-1);
  grid->addWidget(with_margin(cb, 10, 10), 0, 1);

  const std::optional<std::string> connected = reader.connected_port();
  auto* portcon = new QLabel(
      connected ? "Connected to " + QString::fromStdString(*connected) : "Not connected", window);
  portcon->setTextFormat(Qt::PlainText);
  QFont bold("Arial", 10);
  bold.setBold(true);
  portcon->setFont(bold);
  grid->addWidget(portcon, 3, 1);

  auto* ok = new QPushButton("OK", window);
  QObject::connect(ok, &QPushButton::clicked, [&ui, &reader] { start(ui, reader); });
  auto* ok_holder = new QWidget(window);
  auto* ok_layout = new QGridLayout(ok_holder);
  ok_layout->setContentsMargins(0, 10, 0, 10);
  ok_layout->addWidget(ok);
  grid->addWidget(ok_holder, 3, 0);

  windows.make_current(window, ComWidgets{portcon});
  window->show();
}
