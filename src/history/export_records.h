#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "history/xlsx_export.h"
#include "records/store.h"

// An export as the History window and meridal-export both run it: the records afresh from the
// store, counted, then the folder, then the records written to the picked date's file.

// Exports larger than this show how far they are; smaller ones finish before anyone waits.
inline constexpr std::size_t kProgressThreshold = 50'000;
// Records between two progress updates.
inline constexpr std::size_t kProgressStep = 1'000;

// Told how many records are about to be written; returns what to tell after each one, or
// nothing to show no progress.
using ProgressStart = std::function<ExportProgress(std::size_t total)>;

// Whether an export of total records shows how far it is.
bool shows_progress(std::size_t total);
// The progress of an export of total records that calls show with the records written so far
// every kProgressStep records and at the last one.
ExportProgress progress_steps(std::size_t total, std::function<void(std::size_t shown)> show);

// folder + "/" + the picked date (dd-mm-yyyy) with every '-' turned into '_' + ".xlsx".
std::string export_file(const std::string& folder, const std::string& picked_date);

// The picked date's records, or every record, of the store at database, in store order.
RecordSource date_records(const std::string& database, const std::string& picked_date);
RecordSource every_record(const std::string& database);

// Counts the records and, when there are any, creates folder when missing and writes them to
// export_file(folder, picked_date). Returns how many were written; 0 means none were found
// (or none were left to write) and neither the file nor the folder was made. Throws ExportError
// (the text names the file or folder) or StoreError (the engine's text).
std::size_t export_records(const std::string& folder, const std::string& picked_date,
                           const RecordSource& source, const ProgressStart& start = {});

// What the operator reads when the store cannot be read: the file and the engine's error.
std::string store_failure(const std::string& database, const StoreError& error);
// The same for an export, which adds the file it did not write.
std::string export_store_failure(const std::string& database, const std::string& path,
                                 const StoreError& error);
