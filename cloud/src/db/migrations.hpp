#pragma once
#include "database.hpp"

namespace cloud::db {

// Brings the schema to the newest version, one numbered step at a time; safe when several
// service processes start together on one database.
void migrate(Database& database);

// The newest schema version this build knows.
int schema_version();

} // namespace cloud::db
