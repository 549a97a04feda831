/*
 * Holds the fixed English texts as compile-time constants, which being inline can be included from
 * several source files without duplicate definitions.
 */
#pragma once

// Texts of the navigator bar: default button hints and the delete confirmation.
namespace blobview::uistrconsts {

inline constexpr const char* rsfirstrecordhint = "First";
inline constexpr const char* rspriorrecordhint = "Prior";
inline constexpr const char* rsnextrecordhint = "Next";
inline constexpr const char* rslastrecordhint = "Last";
inline constexpr const char* rsinsertrecordhint = "Insert";
inline constexpr const char* rsdeleterecordhint = "Delete";
inline constexpr const char* rseditrecordhint = "Edit";
inline constexpr const char* rspostrecordhint = "Post";
inline constexpr const char* rscancelrecordhint = "Cancel";
inline constexpr const char* rsrefreshrecordshint = "Refresh";

// The question and the title word for confirming a deletion, followed by the two button labels.
inline constexpr const char* rsdeleterecord = "Delete record?";
inline constexpr const char* rsmtconfirmation = "Confirmation";
// In Qt button text the ampersand is not shown as such: it makes the O the keyboard mnemonic.
inline constexpr const char* rsmbok = "&OK";
inline constexpr const char* rsmbcancel = "Cancel";

} // namespace blobview::uistrconsts
