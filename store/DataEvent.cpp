/*
 * Gives each notification kind its enumerator's spelling as text; the results are string literals,
 * so they stay valid and must not be freed.
 */
#include "store/DataEvent.h"

namespace blobview {

const char* dataEventName(TDataEvent event) {
    switch (event) {
    case TDataEvent::Opened:
        return "Opened";
    case TDataEvent::Closed:
        return "Closed";
    case TDataEvent::CurrentMoved:
        return "CurrentMoved";
    case TDataEvent::DataSetChanged:
        return "DataSetChanged";
    case TDataEvent::RecordChanged:
        return "RecordChanged";
    case TDataEvent::FieldChanged:
        return "FieldChanged";
    case TDataEvent::StateChanged:
        return "StateChanged";
    case TDataEvent::CheckBrowseMode:
        return "CheckBrowseMode";
    case TDataEvent::UpdateRecord:
        return "UpdateRecord";
    case TDataEvent::LayoutChanged:
        return "LayoutChanged";
    }
    // Reached only by a value outside the enumerators, since the switch handles all of them.
    return "Unknown";
}

} // namespace blobview
