/*
 * Asks for a server password in a modal text dialog and returns it as UTF-8.
 */
#include "app/PasswordDialog.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace blobview {

std::optional<std::string> askServerPassword(const std::string& server) {
    QInputDialog dialog;
    dialog.setWindowTitle(QApplication::applicationName());
    dialog.setLabelText(QString::fromStdString("Password for " + server + ":"));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Accepting an empty field returns an empty string, which differs from the nullopt of a
    // cancelled dialog.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QByteArray utf8 = dialog.textValue().toUtf8();
    std::string password(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // Overwrites this intermediate copy once `password` holds its own.
    utf8.fill('\0');
    return password;
}

} // namespace blobview
