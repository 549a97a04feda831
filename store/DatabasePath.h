#pragma once

#include <string>
#include <string_view>

namespace blobview {

/// The system's temporary folder: TMPDIR when set and not empty, else "/tmp".
std::string systemTempFolder();

/// Turns a stored `DatabaseName` into a path of this system. A name of the Windows form (a
/// drive letter and ":" first, as in "C:\Temp\16059.mjf") loses the drive, has "\" turned into
/// "/", and a leading "/Temp" folder (any letter case) becomes `tempFolder`. Any other name,
/// such as a path given on the command line, is used as it is. On Windows every name is.
std::string resolveDatabasePath(std::string_view name, std::string_view tempFolder);

/// The `DatabaseName` that names the file `path` exactly as it is written, for a name that
/// must not go through the rule above (one given on the command line): a relative path that
/// would pass for the Windows form, such as "q:pics.mjf", gets "./" in front.
std::string literalDatabaseName(std::string_view path);

/// The name to hand SQLite for the file `path`, so that it names that file and nothing else:
/// a relative path gets "./" in front, so that "file:..." is never taken for a URI and
/// ":memory:" never for a database in memory. An absolute or empty path stays as it is.
std::string plainFileName(std::string_view path);

} // namespace blobview
