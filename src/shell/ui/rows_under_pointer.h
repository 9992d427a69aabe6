#pragma once
#include <QTableView>

// While the pointer is over table, rows that come in at its top do not move the rows under
// the pointer: the view scrolls down by them, as mail clients do. Otherwise, and once the
// pointer leaves the table, the view shows its top rows. UI thread only.
void keep_rows_under_pointer(QTableView* table);
