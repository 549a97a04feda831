/*
 * Lets the user pick one of several surveyed columns in a modal dialog. choosePictureColumn fills
 * a list with one columnLine per column and returns the selected row, which serves as the index
 * into the caller's vector.
 */
#include "app/PictureChooser.h"

#include "picture/PictureFormat.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace blobview {

namespace {

// Builds a line such as "photos.image: 3 rows (2 PNG, 1 JPEG)"; the parentheses are left out when
// no format was counted.
QString columnLine(const TColumnSurvey& c) {
    QString line = QString::fromStdString(c.table) + "." + QString::fromStdString(c.column.name) +
                   QString(": %1 %2").arg(c.rows).arg(c.rows == 1 ? "row" : "rows");
    QStringList formats;
    for (const auto& [format, n] : c.formats)
        formats << QString("%1 %2").arg(n).arg(QString::fromUtf8(format->name));
    if (!formats.isEmpty())
        line += " (" + formats.join(", ") + ")";
    // Table and column names may contain line breaks, which would spread one entry over several
    // lines.
    line.replace('\n', ' ').replace('\r', ' ');
    return line;
}

} // namespace

std::optional<std::size_t> choosePictureColumn(const std::vector<TColumnSurvey>& columns,
                                               const std::string& database,
                                               const std::string& missingTable, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("PictureChooser"));
    dialog.setWindowTitle(QStringLiteral("Choose the pictures"));
    // The widgets made with `new` belong to the dialog and are deleted with it when the function
    // returns.
    auto* layout = new QVBoxLayout(&dialog);
    auto* label =
        new QLabel(QFileInfo(QString::fromStdString(database)).fileName() + " has no table " +
                       QString::fromStdString(missingTable) + ". Show the pictures of:",
                   &dialog);
    // File and table names are arbitrary text; without this, a name that looks like markup would
    // be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* list = new QListWidget(&dialog);
    list->setAccessibleName(QStringLiteral("Picture columns"));
    for (const TColumnSurvey& c : columns)
        list->addItem(columnLine(c));
    // With an empty `columns` there is no row to select, currentRow() stays -1 and the function
    // returns nullopt even after OK.
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    list->setFocus();
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0)
        return std::nullopt;
    // Rows were added in the order of `columns` and the list is not sorted, so the row number is
    // the index.
    return std::size_t(list->currentRow());
}

} // namespace blobview
