#include "app/Application.h"

#include "app/CloseRequests.h"
#include "app/ErrorDialog.h"
#include "app/MessageText.h"
#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "core/Resources.h"
#include "view/Form.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace blobview {

namespace {

QIcon loadIconGroup(const char* name) {
    QIcon icon;
    std::optional<QByteArray> data = findResource(name);
    if (!data)
        throw EResNotFound(std::string("Resource ") + name + " not found");
    QBuffer buffer(&*data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QtMessageHandler toolkitHandler = nullptr;

// The toolkit's image readers comment on every damaged picture on standard error; those lines
// are not reported errors and would drown the diagnostic log. BLOBVIEW_DEBUG keeps them.
void quietToolkitMessages(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)
        return;
    if (toolkitHandler)
        toolkitHandler(type, context, message);
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {
    dialog_ = [](const QString& caption, const QString& text) {
        return showErrorDialog(caption, text) == TErrorAnswer::Ok;
    };
}

TApplication::~TApplication() {
    // The windows go first, while the windowing layer still exists.
    destroyComponents();
    qt_.reset();
}

void TApplication::initialize() {
    if (qEnvironmentVariableIsEmpty("BLOBVIEW_DEBUG")) {
        QtMessageHandler previous = qInstallMessageHandler(quietToolkitMessages);
        if (previous != quietToolkitMessages)
            toolkitHandler = previous;
    }
    if (!QApplication::instance()) {
        // Positions and sizes are screen pixels: the desktop's DPI (Xft.dpi) must not scale
        // the window. A scale factor the user sets himself (QT_SCALE_FACTOR) still applies.
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        qt_ = std::make_unique<QApplication>(argc_, argv_);
    }
    QApplication::setQuitOnLastWindowClosed(false); // only closing the main window ends the loop
    initialized_ = true;
    QApplication::setWindowIcon(loadIconGroup("MAINICON"));
}

QString TApplication::title() const {
    if (!title_.isEmpty())
        return title_;
    QString program = argc_ > 0 && argv_[0] ? QString::fromLocal8Bit(argv_[0]) : QString();
    return QFileInfo(program).completeBaseName();
}

void TApplication::buildForm(TForm& form, const std::string& className) {
    ++formsUnderCreation_;
    try {
        readComponentResource(form, className, registry_, overrides_, classes_);
    } catch (...) {
        --formsUnderCreation_;
        throw;
    }
    --formsUnderCreation_;
    if (!mainForm_ && formsUnderCreation_ == 0) {
        mainForm_ = &form;
        form.setOnClose([this] { terminate(); });
        form.winId(); // its window handle exists from here on, still invisible
    }
}

void TApplication::destroyForm(TForm* form) {
    if (mainForm_ == form)
        mainForm_ = nullptr;
    delete form; // its components go last-created first: rollback, then the connection closes
}

void TApplication::run() {
    if (!mainForm_)
        return;
    // A close request for the main window ends the program also while a dialog is open.
    const std::unique_ptr<TCloseRequests> closeRequests = TCloseRequests::forWindow(*mainForm_);
    mainForm_->show();
    mainForm_->raise();
    mainForm_->activateWindow();
    if (!terminated_)
        QApplication::exec();
}

void TApplication::terminate() {
    terminated_ = true;
    QApplication::quit();
}

void TApplication::halt(int status) {
    ending = true;
    try {
        destroyComponents();
    } catch (...) {
        std::fprintf(stderr, "%s\n", describeError(std::current_exception()).c_str());
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

void TApplication::handleException(std::exception_ptr error) {
    // The diagnostic log: one line per reported error, with its kind.
    std::fprintf(stderr, "%s\n", describeError(error).c_str());
    if (!diagnosticNote_.empty())
        std::fprintf(stderr, "%s\n", std::exchange(diagnosticNote_, std::string()).c_str());
    std::fflush(stderr);

    if (ending)
        return; // the program is already on its way out; nothing more is shown
    if (reporting_)
        halt(0); // an error while another one is being reported
    reporting_ = true;

    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();

    std::string message;
    bool silent = false;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        silent = true;
    } catch (const Exception& e) {
        message = e.message();
    } catch (const std::bad_alloc&) {
        message = "Out of memory";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }

    if (!silent && initialized_ && !terminated_) {
        QString text = QString::fromStdString(errorDialogText(message));
        if (!dialog_(title(), text))
            halt(0);
    }
    reporting_ = false;
}

} // namespace blobview
