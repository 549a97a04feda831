/*
 * Runs a critical message box modally and reports which button closed it as a TErrorAnswer.
 */
#include "app/ErrorDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace blobview {

TErrorAnswer showErrorDialog(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text);
    box.setObjectName(QStringLiteral("ErrorDialog"));
    // Markup characters in the text, say in a file name, show literally.
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel); // Escape and the close box
    box.exec();
    // Whatever is not a click on OK counts as Cancel.
    return box.clickedButton() == ok ? TErrorAnswer::Ok : TErrorAnswer::Cancel;
}

} // namespace blobview
