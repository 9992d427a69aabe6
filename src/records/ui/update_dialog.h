#pragma once

// Opens a new Update dialog for the record table's focused row.
void open_update_window();
