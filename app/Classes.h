#pragma once

#include "core/ClassRegistry.h"

namespace blobview {

/// Registers every class the window definition of the main window may name.
void registerClasses(TClassRegistry& registry);

} // namespace blobview
