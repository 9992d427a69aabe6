#pragma once

// Opens a new, independent History window: records of a picked date, and their export
// (or every record's) to data_log/dd_mm_yyyy.xlsx.
void history();
