#pragma once
#include <QApplication>
#include <QFont>
#include <QFontInfo>

// After the application is made: the windows keep the font a Debian 12 desktop gives them,
// DejaVu Sans. With the Noto fonts installed (for names in other scripts) fontconfig turns
// the default into Noto Sans, whose taller lines would move the windows' widgets; the names
// still take their glyphs from Noto.
inline void keep_station_font() {
  QFont font = QApplication::font();
  if (QFontInfo(font).family() != "Noto Sans") return;
  font.setFamily("DejaVu Sans");
  QApplication::setFont(font);
}
