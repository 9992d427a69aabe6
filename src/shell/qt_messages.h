#pragma once
#include <string>

// Sends Qt's own messages (qWarning and the like) to the station's diagnostic lines: a serial
// port's to the link, every other to start-up, the shell that runs the toolkit.
void route_qt_messages();

// Qt's newest warning or worse, or "" when there was none: what Qt said before it ended the
// process on its own, such as on losing the display.
std::string last_qt_warning();

// While set, a fatal message from Qt calls end (which does not return) with its text instead
// of letting Qt abort; nullptr lets Qt abort again.
void end_fatal_qt_messages_with(void (*end)(const std::string& message));
