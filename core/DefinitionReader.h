#pragma once

#include "core/ClassRegistry.h"
#include "core/Definition.h"

#include <string>
#include <utility>
#include <vector>

namespace blobview {

/// When true, a window whose definition resource is missing is an error (EResNotFound)
/// instead of a silently empty window. The program sets it at start-up.
inline bool RequireDerivedFormResource = false;

/// Values that replace a stored setting for one run, keyed "Component.Setting"
/// (e.g. the database named on the command line for "SQLite3Connection1.DatabaseName").
using TSettingOverrides = std::vector<std::pair<std::string, TValue>>;

/// Classes that replace the stored class of a component for one run, keyed by the component's
/// name (e.g. the server's connection for "SQLite3Connection1"). The stored settings apply to
/// the replacing class as they stand.
using TClassOverrides = std::vector<std::pair<std::string, std::string>>;

/// Builds `root` (a window object already allocated) from the definition resource named after
/// its class. Returns false when there is no such resource and RequireDerivedFormResource is
/// false; throws EResNotFound when it is true.
bool readComponentResource(TComponent& root, const std::string& className,
                           const TClassRegistry& registry, const TSettingOverrides& overrides = {},
                           const TClassOverrides& classes = {});

/// Builds `root` from a parsed definition: settings in stored order, components created in
/// stored order and owned by `root`, event bindings resolved at once, references collected by
/// name and set after the last component was read, then the post-load steps of the root and
/// of every component in creation order. Unknown classes and settings are errors.
void readComponent(TComponent& root, const TObjectDefinition& definition,
                   const TClassRegistry& registry, const TSettingOverrides& overrides = {},
                   const TClassOverrides& classes = {});

} // namespace blobview
