#pragma once

// Sends Qt's own messages (qWarning and the like) to the station's diagnostic lines: a serial
// port's to the link, every other to start-up, the shell that runs the toolkit.
void route_qt_messages();
