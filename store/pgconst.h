/*
 * Keeps the texts for server connection errors as constant strings, some complete, some to be
 * filled in or continued by their user.
 */
#pragma once

// Message texts of the database server connection, kept in one place.

namespace blobview::pgconst {

// Ends in a colon and a space so that the reason can follow directly.
inline constexpr const char* sbadconninfo = "The server connection string cannot be read: ";
inline constexpr const char* spasswordgiven =
    "A password in the connection string is refused: it would be seen in the process list and "
    "the shell's history. Give it in ~/.pgpass, in the file PGPASSFILE names or in PGPASSWORD, "
    "or leave it out and type it when the server asks";
inline constexpr const char* snopassword = "The server asks for a password and none was given";
inline constexpr const char* sconnectionlost = "The connection to the server was lost: ";
// Takes two arguments, the field's name first.
inline constexpr const char* snolargeobject = "Field \"%s\" names no large object (%s)";

} // namespace blobview::pgconst
