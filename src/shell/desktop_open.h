#pragma once
#include <QString>
#include <functional>

// Hands a file to the desktop's program for its kind (xdg-open) without waiting for it. When
// that cannot be done, `tell` gets words saying why and what to install.
void open_with_desktop(const QString& file, std::function<void(const QString&)> tell);
