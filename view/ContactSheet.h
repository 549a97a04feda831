#pragma once

#include "store/DataSource.h"
#include "view/ThumbnailCache.h"
#include "view/ThumbnailPool.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMenu;

namespace blobview {

class TDBImage;
class TField;

/// The records of a picture view's record set as a grid of thumbnails, each cell with its
/// record number, shown in the view's place (see TSheetMode) or as a window of its own. It shows
/// the record set itself: inserts, deletes and posts in memory appear at once (a record being
/// edited shows its values as last posted), and its cells are the records the navigator reaches
/// (those fetched; scrolling to the end fetches the next packet).
///
/// A click selects a cell and makes its record current (Ctrl adds or takes away a cell, Shift
/// selects a range); the arrows, Page Up/Down, Home and End move the selection with the current
/// record, and the selection follows the moves made elsewhere. Return or a double-click asks to
/// show that record in the single view, Escape to show the current one (see setOnShowRecord);
/// these keys are the sheet's while it has the focus, before any of its window's shortcuts.
/// Ctrl with the wheel makes the cells larger or smaller.
///
/// Thumbnails are decoded on a pool of workers, the cells in view first, then the next screen
/// in the direction of scrolling; the window never waits for one. A cell not decoded yet shows
/// a placeholder, a picture that cannot be shown a marked one with the reason on hover. The
/// thumbnails kept are charged to the picture view's budget (the process's one, where the
/// application handed it to the view), beside its decodes ahead and the record set's bytes.
class TContactSheet : public QAbstractScrollArea {
public:
    static constexpr int kDefaultCell = 128;
    static constexpr int kMinCell = 48;
    static constexpr int kMaxCell = 512;

    /// A sheet of `view`'s record set and field on `parent`; without one, a window of its own.
    explicit TContactSheet(TDBImage& view, QWidget* parent = nullptr);
    ~TContactSheet() override;

    int cellSize() const { return cell_; }
    void setCellSize(int pixels);
    /// The selected records (1-based), the current one among them.
    const std::set<int>& selection() const { return selected_; }
    /// Called for "Save pictures as..." with the records selected.
    void setOnSaveSelected(std::function<void(const std::set<int>&)> handler) {
        onSaveSelected_ = std::move(handler);
    }
    /// Called once the record to show in the single view is current (Return, a double-click,
    /// Escape, "Show the picture").
    void setOnShowRecord(std::function<void()> handler) { onShowRecord_ = std::move(handler); }
    /// What the hover shows for a cell's record.
    QString cellInformation(int recNo);
    /// The cell of record `recNo` in viewport coordinates.
    QRect cellRect(int recNo) const;
    /// The record whose cell is at `at` (viewport coordinates); 0 when none.
    int recordAt(QPoint at) const;
    /// Thumbnails decoded and kept (for measuring and tests).
    const TThumbnailCache& thumbnails() const { return cache_; }
    TThumbnailPool& pool() { return pool_; }
    /// Whether every cell in view shows its thumbnail or the reason it has none.
    bool screenFilled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    /// Fetches the next packet when the end of the records fetched is in view.
    void fetchWhenShort();
    /// Fetches the packets the screen needs at once, rather than one a turn of the event loop.
    void fetchScreen();
    struct Cell {
        TThumbnailSource source;
        bool null = true;      ///< the record holds no bytes in the field
        std::size_t bytes = 0; ///< how many it holds
    };
    void dataEvent(TDataEvent event);
    TDataSet* dataSet() const;
    const std::string& fieldName() const;
    int count() const;
    int columns() const;
    QSize pitch() const;
    QSize thumbnailSize() const; ///< in device pixels
    void updateScrollBars();
    /// The records in view, first and last.
    std::pair<int, int> visibleRange() const;
    Cell cellSource(int recNo) const;
    /// Asks the pool for what is wanted now, a few at a time, so that no more bytes are held
    /// than the workers are about to decode.
    void refill();
    void refillSoon();
    /// Keeps the thumbnails the workers have handed over since the last call, and paints their
    /// cells again, those `painting` covers excepted.
    void takeArrived(const QRegion& painting = {});
    void trimToBudget();
    /// Makes `recNo` current in the record set, as the selection moves there.
    void moveCurrent(int recNo);
    void ensureVisible(int recNo);
    void followCurrent();
    void showInView(int recNo);

    QPointer<TDBImage> view_;
    TDataLink link_;
    int cell_ = kDefaultCell;
    int wheelAngle_ = 0;
    int scrollDirection_ = 1;
    std::set<int> selected_;
    int anchor_ = 0;      ///< where a Shift selection starts
    bool moving_ = false; ///< the sheet moves the current record itself
    bool refillDue_ = false;
    bool fetchDue_ = false;
    std::function<void(const std::set<int>&)> onSaveSelected_;
    std::function<void()> onShowRecord_;
    TThumbnailCache cache_;
    std::map<std::uint64_t, TThumbnailSource> wanted_; ///< handed to the pool, not back yet
    struct Arrival {
        std::uint64_t id = 0;
        QSize cell;
        TThumbnail thumbnail;
    };
    std::mutex arrivedMutex_;
    std::vector<Arrival> arrived_; ///< decoded by the workers, not taken yet
    TThumbnailPool pool_;
};

} // namespace blobview
