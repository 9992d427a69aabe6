#pragma once
#include <string>

#include "common/record.h"
#include "records/sqlite_handle.h"

// The statements' lists of a record's columns, made from kRecordFields, so that the records
// file and the spool name, bind and read the seven fields in one order.

// "EMPLOYEE_ID, NAME, CONTACT, TEMP, STATUS, TIME, DATE".
const std::string& record_columns();
// One "?" for each field: "?, ?, ?, ?, ?, ?, ?".
const std::string& record_placeholders();
// Binds the record's fields, in table order, to the parameters from first on.
void bind_record(SqliteStatement& statement, const Record& record, int first = 1);
// The record in the columns from first on, in table order.
Record record_at(const SqliteStatement& statement, int first);
// The same without copies, valid until the statement steps again.
RecordView record_view_at(const SqliteStatement& statement, int first);
