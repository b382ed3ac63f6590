#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "server/database.h"

namespace tavaro::server {

// The two backends behind Database; open_database picks one.
std::unique_ptr<Database> open_sqlite_database(const std::filesystem::path& file);
std::unique_ptr<Database> open_postgres_database(const std::string& uri);

// The message for a database whose schema is newer than this build's.
std::string newer_schema_message(int found);

}  // namespace tavaro::server
