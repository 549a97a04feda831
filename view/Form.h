#pragma once

#include "core/ClassRegistry.h"
#include "core/Component.h"

#include <QWidget>

namespace blobview {

/// A top-level window built from a window definition. `Left` and `Top` place the window's
/// outer top-left corner; `Width`, `Height`, `ClientWidth` and `ClientHeight` set the client
/// area. A close request always succeeds; closing the main window ends the program.
class TForm : public QWidget, public TComponent {
public:
    explicit TForm(TComponent* owner = nullptr);
    ~TForm() override;

    /// The destination of `close` events; the application sets it for its main window.
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    /// Adds the window settings to a class's settings.
    static void addFormSettings(TClassInfo& info);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> onClose_;
};

} // namespace blobview
