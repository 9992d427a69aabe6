#pragma once
#include "common/screen_changes.h"

// UI thread: the screen made of the station's widgets, applying each change at once.
ScreenChanges& widget_screen();
