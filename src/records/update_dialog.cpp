/*
 * Defines get_row_column with an empty body, so calling it changes nothing.
 */
#include "records/update_dialog.h"

void get_row_column() {}
