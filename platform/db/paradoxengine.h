#pragma once

// The database engine of the practice's Paradox tables (pxlib). On Windows the engine is
// the BDE and must be registered before use; here it is a library linked into the
// program, and registration comes down to checking that it starts.

#include <QString>

namespace wk::db {

// True when the Paradox engine can be started.
bool paradoxEngineAvailable();

// "major.minor.patch" of the engine in use.
QString paradoxEngineVersion();

}  // namespace wk::db
