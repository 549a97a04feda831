/*
 * Keeps the user's choices in an INI file: the view mode and zoom, whether the title names the
 * record, and the databases last opened. The getters check what they read and fall back to a
 * default, so a damaged entry costs only itself. The keep methods tie a view or window to this
 * store by registering callbacks, which write each later change and sync at once. With a null
 * settings_ nothing is read or kept.
 */
#include "app/UserSettings.h"

#include "app/MainWindow.h"
#include "view/DBImage.h"
#include "view/ViewGeometry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace blobview {

namespace {

const char* const kModeKey = "view/mode";
const char* const kZoomKey = "view/zoom";
const char* const kRecordInTitleKey = "window/recordInTitle";
const char* const kRecentKey = "window/recentDatabases";

// These words are both written to the file and matched when it is read, so after changing one,
// files holding the old word fall back to Stretch.
const char* modeName(TViewMode mode) {
    switch (mode) {
    case TViewMode::Stretch:
        return "stretch";
    case TViewMode::Fit:
        return "fit";
    case TViewMode::Zoom:
        return "zoom";
    }
    return "stretch";
}

} // namespace

TUserSettings::TUserSettings(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings)) {}
// Defined here because the header only declares QSettings, and unique_ptr needs the complete type
// to delete it.
TUserSettings::TUserSettings(TUserSettings&&) noexcept = default;
TUserSettings::~TUserSettings() = default;

TUserSettings TUserSettings::none() {
    return TUserSettings(nullptr);
}

TUserSettings TUserSettings::open(std::optional<QString> file) {
    if (!file)
        file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               "/blobview/blobview.conf";
    return TUserSettings(std::make_unique<QSettings>(*file, QSettings::IniFormat));
}

TViewChoice TUserSettings::viewChoice() const {
    TViewChoice choice;
    if (!settings_ || settings_->status() != QSettings::NoError)
        return choice;
    const QString mode = settings_->value(kModeKey).toString();
    // A missing or unknown word matches no mode and leaves Stretch; the zoom below is judged on
    // its own, so one bad value does not discard the other.
    for (TViewMode m : {TViewMode::Stretch, TViewMode::Fit, TViewMode::Zoom})
        if (mode == QLatin1String(modeName(m)))
            choice.mode = m;
    bool number = false;
    const double zoom = settings_->value(kZoomKey).toDouble(&number);
    if (number && std::isfinite(zoom) && zoom >= kMinZoom && zoom <= kMaxZoom)
        choice.zoom = zoom;
    return choice;
}

void TUserSettings::setViewChoice(const TViewChoice& choice) {
    if (!settings_ || viewChoice() == choice)
        return;
    settings_->setValue(kModeKey, QString::fromLatin1(modeName(choice.mode)));
    settings_->setValue(kZoomKey, choice.zoom);
}

void TUserSettings::sync() {
    if (settings_)
        settings_->sync();
}

void TUserSettings::keepViewChoice(TDBImage& view, bool apply) {
    if (!settings_)
        return;
    if (apply) {
        const TViewChoice choice = viewChoice();
        if (choice.mode == TViewMode::Zoom)
            view.setZoom(choice.zoom);
        else
            view.setViewMode(choice.mode);
    }
    // Registered after the stored choice is applied, so that applying it does not come back here
    // as a new choice. The callback holds this object's address, so the settings must not be moved
    // afterwards either.
    view.setOnViewChanged([this, &view] {
        setViewChoice({view.viewMode(), view.zoom()});
        sync(); // the program may end by exit(), past any destructor
    });
}

bool TUserSettings::recordInTitle() const {
    if (!settings_ || settings_->status() != QSettings::NoError)
        return false;
    // Only the exact text "true" counts, so a missing key or a word such as "yes" gives false.
    return settings_->value(kRecordInTitleKey).toString() == QLatin1String("true");
}

void TUserSettings::keepTitleChoice(TForm1& window) {
    if (!settings_)
        return;
    window.setRecordInTitle(recordInTitle());
    window.setOnTitleChoice([this, &window] {
        settings_->setValue(kRecordInTitleKey, window.recordInTitle());
        sync();
    });
}

QStringList TUserSettings::recentDatabases() const {
    QStringList recent;
    if (!settings_ || settings_->status() != QSettings::NoError)
        return recent;
    // A hand-edited or damaged file may hold anything here: a single word, numbers, empty or
    // relative names, control characters, the same file twice, too many entries.
    const QVariant value = settings_->value(kRecentKey);
    if (!value.canConvert<QStringList>())
        return recent;
    for (const QString& entry : value.toStringList()) {
        if (entry.isEmpty() || !QDir::isAbsolutePath(entry) ||
            std::any_of(entry.begin(), entry.end(), [](QChar c) {
                // Nothing that moves or hides text in the menu (controls, bidi
                // overrides, line breaks).
                const QChar::Category k = c.category();
                return k == QChar::Other_Control || k == QChar::Other_Format ||
                       k == QChar::Separator_Line || k == QChar::Separator_Paragraph;
            }))
            continue;
        // Cleaned before the duplicate test, so /a/../b.db and /b.db count as one entry.
        const QString path = QDir::cleanPath(entry);
        if (!recent.contains(path))
            recent << path;
        if (recent.size() == kRecentDatabases)
            break;
    }
    return recent;
}

void TUserSettings::addRecentDatabase(const QString& path) {
    if (!settings_)
        return;
    QStringList recent = recentDatabases();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Taking the path out before putting it in front moves a known database up instead of listing
    // it twice; with ten others held, a new one pushes out the oldest.
    recent.removeAll(absolute);
    recent.prepend(absolute);
    while (recent.size() > kRecentDatabases)
        recent.removeLast();
    settings_->setValue(kRecentKey, recent);
    sync();
}

void TUserSettings::keepRecentDatabases(TForm1& window) {
    if (!settings_)
        return;
    // The list is handed over as a function, so each call reads the settings as they then are.
    window.setRecentDatabases([this] { return recentDatabases(); },
                              [this](const QString& path) { addRecentDatabase(path); });
}

} // namespace blobview
