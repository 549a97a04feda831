#include "app/UserSettings.h"

#include "app/MainWindow.h"
#include "view/DBImage.h"
#include "view/ViewGeometry.h"

#include <QSettings>
#include <QStandardPaths>
#include <cmath>

namespace blobview {

namespace {

const char* const kModeKey = "view/mode";
const char* const kZoomKey = "view/zoom";
const char* const kRecordInTitleKey = "window/recordInTitle";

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
    view.setOnViewChanged([this, &view] {
        setViewChoice({view.viewMode(), view.zoom()});
        sync(); // the program may end by exit(), past any destructor
    });
}

bool TUserSettings::recordInTitle() const {
    if (!settings_ || settings_->status() != QSettings::NoError)
        return false;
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

} // namespace blobview
