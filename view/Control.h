#pragma once

#include "core/ClassRegistry.h"
#include "core/Component.h"

#include <QWidget>

namespace blobview {

/// A component that is also a widget: placed on its parent window when read from a window
/// definition, positioned by the `Left`, `Top`, `Width` and `Height` settings. Neither aligned
/// nor anchored: it keeps its position and size when the window is resized.
class TControl : public QWidget, public TComponent {
public:
    explicit TControl(TComponent* owner = nullptr);

    void setParentComponent(TComponent* parent) override;

    /// Adds `Left`, `Top`, `Width`, `Height` and `TabOrder` to a class's settings.
    static void addControlSettings(TClassInfo& info);
};

} // namespace blobview
