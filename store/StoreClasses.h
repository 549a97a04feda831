#pragma once

#include "core/ClassRegistry.h"
#include "store/SQLQuery.h"

#include <vector>

namespace blobview {

/// Registers TDataSource, TSQLite3Connection, TSQLTransaction and TSQLQuery with the settings
/// a window definition may give them.
void registerStoreClasses(TClassRegistry& registry);

/// The field descriptions of a stored `FieldDefs` setting.
std::vector<TFieldDef> readFieldDefs(const TValue& value);

} // namespace blobview
