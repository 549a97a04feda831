#pragma once

#include "core/ClassRegistry.h"

namespace blobview {

/// Registers TDataSource, TSQLite3Connection, TSQLTransaction and TSQLQuery with the settings
/// a window definition may give them.
void registerStoreClasses(TClassRegistry& registry);

} // namespace blobview
