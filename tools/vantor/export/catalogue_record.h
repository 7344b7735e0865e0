// catalogue_record.h -- one file's catalogue record as JSON: what index
// writes into the catalogue and what an archive task hands back to the
// process that writes it
#pragma once

#include "read/catalogue_entry.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vantor {

// The reading layer's entry and the SHA-256 of the file's bytes.  Never
// fails: a file that cannot be read is a record with verdict "unreadable"
// and its error.
nlohmann::json catalogue_record(const std::string &path, const vread::units &u);

// The record of what could not be read at all ("unreadable" with why): a
// folder below the indexed one that could not be listed (its files are
// unknown, so the folder itself is a row), or a file whose task failed.
nlohmann::json failure_record(const std::string &path, const std::string &why);

// The record of an entry (sha256 empty: null).
nlohmann::json catalogue_json(const vread::catalogue_entry &e, const std::string &sha256);

}  // namespace vantor
