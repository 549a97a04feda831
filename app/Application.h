#pragma once

#include "core/ClassRegistry.h"
#include "core/Component.h"
#include "core/DefinitionReader.h"

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QApplication;

namespace blobview {

class TForm;

/// Set when the error path ends the program (Cancel, or a second error during a report).
/// From then on nothing is shown.
inline std::atomic<bool> ending{false};

/// `TApplication`: owns the main window, runs the event loop and reports every error that
/// escapes an event handler or the building of the main window in the one error dialog.
class TApplication : public TComponent {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    /// Prepares the windowing layer, sets initialised and loads the application icon.
    void initialize();

    /// Builds a window of class `T` from its definition into `destination` (set before the
    /// definition is read; emptied again when building fails). A failed build destroys the
    /// half-built window before the error travels on.
    template <class T> void createForm(T*& destination) {
        T* form = new T(this);
        destination = form;
        try {
            buildForm(*form, T::classInfo().className);
        } catch (...) {
            destroyForm(form);
            destination = nullptr;
            throw;
        }
    }

    /// Shows the main window and runs the event loop until terminated.
    void run();
    /// Sets terminated; the event loop ends after the event being handled.
    void terminate();

    /// The error path: the reporting guard, the silent abort, the error dialog and what its
    /// answer does. Returns normally unless it ends the program.
    void handleException(std::exception_ptr error);

    QString title() const;
    TForm* mainForm() const { return mainForm_; }
    bool initialized() const { return initialized_; }
    bool terminated() const { return terminated_; }
    TClassRegistry& registry() { return registry_; }
    /// Settings replaced for this run (the database named on the command line).
    void setOverrides(TSettingOverrides overrides) { overrides_ = std::move(overrides); }
    /// Classes replaced for this run (the server's connection kind).
    void setClassOverrides(TClassOverrides classes) { classes_ = std::move(classes); }

    /// Ends the process at once through the shutdown path: the windows are destroyed
    /// (rolling back the transaction), then the process exits with `status`.
    [[noreturn]] void halt(int status);

    /// A line for the diagnostic log, written once right after the next error's own line.
    void setDiagnosticNote(std::string note) { diagnosticNote_ = std::move(note); }

    /// Replaces the error dialog (tests answer it themselves).
    using DialogFunction = std::function<bool(const QString& caption, const QString& text)>;
    void setDialog(DialogFunction dialog) { dialog_ = std::move(dialog); }

private:
    void buildForm(TForm& form, const std::string& className);
    void destroyForm(TForm* form);

    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> qt_;
    TClassRegistry registry_;
    TSettingOverrides overrides_;
    TClassOverrides classes_;
    QString title_;
    TForm* mainForm_ = nullptr;
    int formsUnderCreation_ = 0;
    bool initialized_ = false;
    bool terminated_ = false;
    bool reporting_ = false;
    DialogFunction dialog_;
    std::string diagnosticNote_;
};

/// The application object of the process.
inline TApplication* Application = nullptr;

} // namespace blobview
