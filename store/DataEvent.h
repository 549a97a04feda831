#pragma once

namespace blobview {

/// Record-set notifications, sent after the change to every data source of the record set
/// and passed on by it to the controls bound to it.
enum class TDataEvent {
    Opened,          ///< record set opened (the state left closed)
    Closed,          ///< record set closed
    CurrentMoved,    ///< current record moved
    DataSetChanged,  ///< the content or the current record as a whole changed
    RecordChanged,   ///< the current record as a whole changed (the field is null)
    FieldChanged,    ///< one field of the current record was written (names the field)
    StateChanged,    ///< editing state changed (browse, edit, insert)
    CheckBrowseMode, ///< browse-mode check
    UpdateRecord,    ///< record about to be written
    LayoutChanged,   ///< field layout changed (sent by no operation of this program)
};

} // namespace blobview
