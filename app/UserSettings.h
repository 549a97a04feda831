#pragma once

#include "view/ViewPicture.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

namespace blobview {

class TDBImage;
class TForm1;

/// How the user last chose to see the pictures.
struct TViewChoice {
    TViewMode mode = TViewMode::Stretch;
    double zoom = 1;
    bool operator==(const TViewChoice&) const = default;
};

/// The choices that outlast a run, in one file: `file`, or blobview/blobview.conf in the user's
/// configuration folder ($XDG_CONFIG_HOME, else ~/.config). A missing, unreadable or damaged
/// file, or a value in it that makes no sense, gives the defaults, never an error.
class TUserSettings {
public:
    /// Settings that read and keep nothing (--no-settings).
    static TUserSettings none();
    static TUserSettings open(std::optional<QString> file = {});

    TUserSettings(TUserSettings&&) noexcept;
    ~TUserSettings();

    TViewChoice viewChoice() const;
    void setViewChoice(const TViewChoice& choice);
    /// Writes what was changed to the file now (it is written at the end anyway).
    void sync();

    /// Shows `view` as last chosen (unless `apply` is false: the command line chose), and keeps
    /// each new choice made in it. The settings must outlive the view.
    void keepViewChoice(TDBImage& view, bool apply);

    /// Whether the title names the database and record (see TForm1::recordInTitle).
    bool recordInTitle() const;
    /// Shows `window`'s title as last chosen and keeps each new choice. The settings must
    /// outlive the window.
    void keepTitleChoice(TForm1& window);

    /// The databases last opened from the window, the newest first: at most
    /// kRecentDatabases absolute paths, none twice. Entries that are no such path are left out.
    QStringList recentDatabases() const;
    /// Puts `path` (made absolute) first in the recent databases and writes the file.
    void addRecentDatabase(const QString& path);
    /// Offers `window` the recent databases and keeps each database opened in it. The settings
    /// must outlive the window.
    void keepRecentDatabases(TForm1& window);

    static constexpr int kRecentDatabases = 10;

private:
    explicit TUserSettings(std::unique_ptr<QSettings> settings);
    std::unique_ptr<QSettings> settings_;
};

} // namespace blobview
