#pragma once
#include <QAction>
#include <QStringList>
#include <optional>

// Start-up, step 5, on the UI thread: creates the database file with its table when nothing
// of that name exists (quick, since no other program holds a file that is not there). A
// problem goes to notes.
void create_missing_database(QStringList& notes);

// Start-up, right after the spool is open: today's records are read off the UI thread while
// the dashboard is built, so the window shows at once whoever holds the file. In order: a
// file that exists but has no table is given one, the readings the last run left in the
// spool are moved, today's records are read and listed below any row added meanwhile, and
// then start_writer runs. While another program holds the file, the read is tried again and
// a line on the dashboard says what it waits for.
void start_listing_todays_records(std::optional<std::size_t> spooled, void (*start_writer)());
// Start-up, at its end: notes are shown in one box once the records are listed, with what
// the listing adds; the COM entry waits for the spool's move, so that move takes no new
// reading unseen.
void when_todays_records_listed(QAction* com_entry, QStringList notes);
