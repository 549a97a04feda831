/*
 * Lays the fetched records out as a grid, paints it, and turns clicks and keys into moves of the
 * record set's current record. Thumbnails go round a loop: refill() asks the pool for pictures the
 * cache lacks, workers leave results in arrived_, and takeArrived() moves them into the cache,
 * repaints their cells and asks for another refill. arrived_ is the one member the workers write,
 * under arrivedMutex_; the cache, wanted_ and the selection belong to the window's thread. Changes
 * in the record set come in through dataEvent(), which leaves the selection alone while
 * moveCurrent() is making the move itself. Scrolling, resizing and painting can each ask for a
 * further packet of records when the last one fetched is in view.
 */
#include "view/ContactSheet.h"

#include "core/ErrorGuard.h"
#include "core/Text.h"
#include "store/DataSet.h"
#include "view/DBImage.h"
#include "view/HeldInput.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <type_traits>

namespace blobview {

namespace {

constexpr int kPadding = 6;   // around a cell's thumbnail
constexpr int kCaption = 18;  // the record number under it
constexpr int kCellStep = 16; // one wheel step of Ctrl+wheel
// Requests handed to each worker at once: enough to keep it busy, few bytes held; small
// pictures beyond that up to a few MiB, so that a screen of them is handed over in one go and
// no worker waits for the window to hand it the next.
constexpr int kRequestsPerWorker = 2;
constexpr std::size_t kSmallPicturesHandedOver = std::size_t{4} << 20;

// The two top bits of an id tell its kind: bit 63 for stored bytes, bit 62 for text, while bytes
// in memory use their address untagged. Hashes are shifted right by 2 before tagging, so they
// cannot set either bit themselves.
constexpr std::uint64_t kStoredTag = std::uint64_t{1} << 63;
constexpr std::uint64_t kTextTag = std::uint64_t{1} << 62;

// Folds v into h so that the order of the values counts; the sums wrap, which is well defined for
// unsigned numbers.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// A blob is handed on by its shared pointer, while text is copied into a new byte array. Any other
// value, a stored blob included, gives null, so refill() resolves the value first.
TSharedPictureBytes bytesOf(const TFieldValue& value) {
    if (const auto* blob = std::get_if<TBlobData>(&value))
        return *blob;
    if (const auto* text = std::get_if<std::string>(&value))
        return std::make_shared<const TPictureBytes>(text->begin(), text->end());
    return nullptr;
}

// Text is cut after its conversion from UTF-8, so the limit of 200 counts QString units rather
// than bytes. Blobs, stored or held, come out as "(bytes)" without being read.
QString valueText(const TFieldValue& value) {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "NULL";
            else if constexpr (std::is_same_v<T, std::string>)
                return QString::fromStdString(v).left(200);
            else if constexpr (std::is_arithmetic_v<T>)
                return QString::number(v);
            else
                return "(bytes)";
        },
        value);
}

} // namespace

// pool_ is declared last in the class, so the mutex, the inbox and the cache exist before a worker
// can call back.
TContactSheet::TContactSheet(TDBImage& view, QWidget* parent)
    : QAbstractScrollArea(parent), view_(&view),
      link_([this](TDataEvent e, TField*) { dataEvent(e); }),
      pool_(
          [this](std::uint64_t id, QSize cell, TThumbnail thumbnail) {
              // From a worker: left for the window's thread, which takes all that came at once,
              // at the latest as it paints. The workers are joined before the sheet goes.
              bool first = false;
              {
                  std::lock_guard lock(arrivedMutex_);
                  // Only the arrival that finds the inbox empty posts a call: three thumbnails
                  // that come before the window's thread gets round to it cost one call, which
                  // takes all three.
                  first = arrived_.empty();
                  arrived_.push_back({id, cell, std::move(thumbnail)});
              }
              // Posted after the lock is released. The sheet is the context object, so Qt runs the
              // call on the sheet's thread and drops it if the sheet is destroyed first. If a
              // paint has emptied the inbox by then, takeArrived() returns at once.
              if (first)
                  QMetaObject::invokeMethod(
                      this, [this] { guarded([this] { takeArrived(); }); }, Qt::QueuedConnection);
          },
          TThumbnailPool::defaultWorkers(),
          [use = view.applyOrientation() ? TOrientationUse::Apply : TOrientationUse::Ignore](
              const TSharedPictureBytes& bytes, QSize cell, const TDecodeContext& context) {
              // The orientation setting is copied when the sheet is built, so a worker never has
              // to reach into the view.
              return decodeThumbnail(bytes, cell, use, context);
          }) {
    setWindowTitle("Contact sheet"); // when it is a window of its own
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(false);
    // Qt no longer erases the viewport before a paint, so paintEvent() has to fill the whole area
    // it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(32);
    // Room for 8 by 4 cells: with the default cell of 128 that is 8 * 140 + 24 = 1144 by 4 * 158 +
    // 8 = 640.
    resize(8 * pitch().width() + 24, 4 * pitch().height() + 8);
    cache_.usePictureBudget(view.pictureBudget()); // the view's picture budget, shared
    link_.setDataSource(view.dataSource());
    // Without a current record the selection stays empty and the anchor 0, which mousePressEvent()
    // reads as having no start for a range.
    if (TDataSet* ds = dataSet(); ds && ds->recNo() > 0)
        selected_ = {ds->recNo()}, anchor_ = ds->recNo();
    updateScrollBars();
}

TContactSheet::~TContactSheet() {
    // Comes before any member is destroyed, since the workers' callback locks arrivedMutex_ and
    // posts to this widget.
    pool_.stop(); // the decodes under way stop at their next row
}

// A closed record set counts as none, so callers need just the one null check. Looked up at each
// call rather than stored, as the set may be closed or replaced.
TDataSet* TContactSheet::dataSet() const {
    TDataSet* ds = link_.dataSet();
    return ds && ds->active() ? ds : nullptr;
}

const std::string& TContactSheet::fieldName() const {
    // The view's, as it is now: another database opened in the window may show another column.
    static const std::string none;
    // view_ is a QPointer and turns null when the view is destroyed; the static empty string keeps
    // the returned reference valid then.
    return view_ ? view_->dataField() : none;
}

int TContactSheet::count() const {
    const TDataSet* ds = dataSet();
    return ds ? ds->recordCount() : 0;
}

// The distance from one cell to the next in logical pixels: a cell of 128 gives 128 + 12 = 140
// across and 140 + 18 = 158 down.
QSize TContactSheet::pitch() const {
    return {cell_ + 2 * kPadding, cell_ + 2 * kPadding + kCaption};
}

// A cell of 128 at a ratio of 1.5 asks for 192 pixels. The cache is searched by id and this size
// together, so a change of ratio makes the lookups ask for the new size.
QSize TContactSheet::thumbnailSize() const {
    const qreal ratio = devicePixelRatioF();
    return {qRound(cell_ * ratio), qRound(cell_ * ratio)};
}

// At least 1 even in a viewport narrower than a cell, because the layout divides by it.
int TContactSheet::columns() const {
    return std::max(1, viewport()->width() / pitch().width());
}

void TContactSheet::setCellSize(int pixels) {
    pixels = std::clamp(pixels, kMinCell, kMaxCell);
    if (pixels == cell_)
        return;
    // Taken before cell_ changes, since visibleRange() depends on it: the lowest selected record,
    // or else the first in view, is what stays on screen.
    const int keep = selected_.empty() ? visibleRange().first : *selected_.begin();
    cell_ = pixels;
    wanted_.clear(); // asked for at the old size: asked again, bytes and all
    // The scroll range has to fit the new size before ensureVisible() sets a value, as the bar
    // clamps values to its range.
    updateScrollBars();
    ensureVisible(keep);
    viewport()->update();
    refillSoon();
}

void TContactSheet::updateScrollBars() {
    // Rounds up so that a part-filled last row counts: 17 records in 8 columns give (17 + 7) / 8 =
    // 3 rows.
    const int rows = (count() + columns() - 1) / columns();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, rows * pitch().height() - viewport()->height()));
    bar->setPageStep(viewport()->height());
}

// Plain arithmetic from the record number, with no check that the record exists or is in view.
// Record 10 in 8 columns has index 9, so column 1 of row 1: x = 140 and y = 158 less the scroll
// position, for a cell of 128.
QRect TContactSheet::cellRect(int recNo) const {
    const int index = recNo - 1;
    const int cols = columns();
    return QRect(QPoint((index % cols) * pitch().width(),
                        (index / cols) * pitch().height() - verticalScrollBar()->value()),
                 pitch());
}

int TContactSheet::recordAt(QPoint at) const {
    // The strip right of the last column is ruled out here; otherwise its column number would
    // spill over into the next row's first record.
    if (at.x() < 0 || at.y() < 0 || at.x() >= columns() * pitch().width())
        return 0;
    const int row = (at.y() + verticalScrollBar()->value()) / pitch().height();
    const int recNo = row * columns() + at.x() / pitch().width() + 1;
    // The empty places after the last record in its row give 0.
    return recNo <= count() ? recNo : 0;
}

// Rows partly in view count as in view. With the bar at 100, a height of 400 and a pitch of 158,
// rows 0 to 499 / 158 = 3 are in view, so 8 columns give records 1 to 32 at most. An empty set
// gives {1, 0}, and loops over the range do nothing.
std::pair<int, int> TContactSheet::visibleRange() const {
    const int top = verticalScrollBar()->value();
    const int firstRow = top / pitch().height();
    const int lastRow = (top + viewport()->height() - 1) / pitch().height();
    return {firstRow * columns() + 1, std::min(count(), (lastRow + 1) * columns())};
}

// Works out a picture's identity from the value as held, without reading stored bytes, so painting
// can call it for each cell. A missing field or a null value leaves the cell marked null.
TContactSheet::Cell TContactSheet::cellSource(int recNo) const {
    Cell cell;
    const TDataSet* ds = dataSet();
    const TField* field = ds ? ds->findField(fieldName()) : nullptr;
    if (!field)
        return cell;
    const TFieldValue value = ds->heldValue(*field, recNo);
    if (const auto* stored = std::get_if<TStoredBlob>(&value)) {
        cell.null = false;
        cell.bytes = stored->size;
        // Size and checksum are part of the id along with the row, so a record whose stored bytes
        // are replaced is looked up under a new id instead of showing its old thumbnail.
        std::uint64_t h = mix(mix(std::uint64_t(stored->row), stored->size), stored->checksum);
        cell.source.id = kStoredTag | (mix(h, std::uint64_t(field->index())) >> 2);
    } else if (const auto* blob = std::get_if<TBlobData>(&value); blob && *blob) {
        cell.null = false;
        // The address serves as the id. The source also holds the bytes, so while it is kept their
        // memory cannot be freed and the address reused for another picture.
        cell.source.id = reinterpret_cast<std::uintptr_t>(blob->get());
        cell.bytes = (*blob)->size();
        cell.source.held = *blob;
        cell.source.inMemory = true;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        cell.null = false;
        cell.bytes = text->size();
        // Equal texts share one id and so one thumbnail, whichever records they are in.
        cell.source.id = kTextTag | (std::hash<std::string>{}(*text) >> 2);
    }
    return cell;
}

// --- thumbnails ----------------------------------------------------------------------------

void TContactSheet::refillSoon() {
    if (refillDue_)
        return;
    // Many requests in one turn of the event loop end in a single refill. The flag is cleared
    // before refill() runs, because refill() may itself ask for another.
    refillDue_ = true;
    QTimer::singleShot(0, this, [this] {
        refillDue_ = false;
        guarded([this] { refill(); });
    });
}

void TContactSheet::refill() {
    TDataSet* ds = dataSet();
    const TField* field = ds ? ds->findField(fieldName()) : nullptr;
    if (!field) {
        // With no field to show, an empty list replaces whatever the pool was asked for before.
        pool_.schedule({});
        return;
    }
    trimToBudget(); // the cells in view now are those that stay
    const auto [first, last] = visibleRange();
    const QSize size = thumbnailSize();
    const std::size_t most = std::size_t(pool_.workers()) * kRequestsPerWorker;
    std::vector<TThumbnailPool::Request> requests;
    std::size_t handedOver = 0;
    std::map<std::uint64_t, TThumbnailSource> asked;
    for (int recNo : thumbnailOrder(first, last, count(), scrollDirection_)) {
        // Stops only when both limits are reached. With 4 workers the count limit is 8: eight
        // pictures of 5 MiB end the loop at once, while pictures of 100 KiB go on to the 41st,
        // where 4 MiB is passed.
        if (requests.size() >= most && handedOver >= kSmallPicturesHandedOver)
            break;
        const Cell cell = cellSource(recNo);
        // Records that share an id are asked for once; takeArrived() then repaints each cell in
        // view that shows it.
        if (cell.null || asked.count(cell.source.id) || cache_.find(cell.source.id, size))
            continue;
        asked.emplace(cell.source.id, cell.source);
        handedOver += cell.bytes;
        TThumbnailPool::Request request{cell.source.id, nullptr, size};
        if (wanted_.count(cell.source.id)) {
            // Handed over already: the pool keeps the bytes it has.
            requests.push_back(std::move(request));
            continue;
        }
        try {
            // Stored bytes are read here, on the window's thread, so the workers need no access to
            // the record set.
            request.bytes = bytesOf(ds->resolve(ds->heldValue(*field, recNo), *field));
        } catch (const Exception& e) {
            // Bytes that cannot be read again: the cell says why, no box opens.
            TThumbnail failed;
            failed.error = QString::fromStdString(e.message());
            // Put in the cache like a thumbnail, so the next refill finds it and does not try the
            // same read again.
            cache_.keep(cell.source, size, std::move(failed));
            viewport()->update();
            continue;
        }
        requests.push_back(std::move(request));
    }
    // Replaced, not added to: a thumbnail that arrives for a picture no longer asked for finds no
    // entry in takeArrived() and is discarded.
    wanted_ = std::move(asked);
    const std::vector<std::uint64_t> dropped = pool_.schedule(std::move(requests));
    if (dropped.empty())
        return;
    // Asked for without their bytes, but no longer under way: unless their thumbnails wait in
    // the inbox, they are asked for again, bytes and all.
    {
        std::lock_guard lock(arrivedMutex_);
        for (const std::uint64_t id : dropped)
            if (std::none_of(arrived_.begin(), arrived_.end(),
                             [&](const Arrival& a) { return a.id == id; }))
                wanted_.erase(id);
    }
    // The ids just erased from wanted_ go out again with their bytes on the next round.
    refillSoon();
}

void TContactSheet::takeArrived(const QRegion& painting) {
    std::vector<Arrival> batch;
    {
        // The lock is held for the swap alone, so no worker waits for the cache work below. The
        // swap also leaves the inbox empty, so the next arrival posts a new call.
        std::lock_guard lock(arrivedMutex_);
        batch.swap(arrived_);
    }
    if (batch.empty())
        return;
    trimToBudget(); // pins the cells in view now
    const QSize size = thumbnailSize();
    std::set<std::uint64_t> kept;
    for (Arrival& arrival : batch) {
        const auto found = wanted_.find(arrival.id);
        // Thumbnails no longer wanted, or made for another cell size, are dropped.
        if (found == wanted_.end() || arrival.cell != size)
            continue;
        // Copied out first, because erasing the entry invalidates the iterator. The entry goes
        // even if the thumbnail then finds no room, which lets a later refill ask for it again.
        const TThumbnailSource source = found->second;
        wanted_.erase(found);
        // Kept where room can be made beside what else is kept; a cell in view, whatever else.
        if (cache_.keepIfRoom(source, arrival.cell, std::move(arrival.thumbnail)))
            kept.insert(arrival.id);
    }
    // Only the cells that show them are painted again (none, for the next screen's), unless
    // the paint under way covers them.
    const auto [first, last] = visibleRange();
    // Goes through the whole range instead of stopping at a match, since several records may show
    // the same thumbnail.
    for (int recNo = first; recNo <= last && !kept.empty(); ++recNo)
        if (const Cell c = cellSource(recNo); !c.null && kept.count(c.source.id))
            if (const QRect rect = cellRect(recNo); !painting.contains(rect))
                viewport()->update(rect);
    // Finished decodes leave the workers room for more requests.
    refillSoon();
}

void TContactSheet::trimToBudget() {
    // One budget with the view's pictures and the record set's bytes; the cells in view stay.
    const auto [first, last] = visibleRange();
    std::set<std::uint64_t> pinned;
    for (int recNo = first; recNo <= last; ++recNo)
        if (const Cell c = cellSource(recNo); !c.null)
            pinned.insert(c.source.id);
    // The set is moved into the predicate, which therefore stays valid however long the cache
    // holds on to it.
    cache_.trim([pinned = std::move(pinned)](std::uint64_t id) { return pinned.count(id) > 0; });
}

// Records without a picture count as filled, and so do failed ones, whose reason is in the cache.
// With no records the answer is true.
bool TContactSheet::screenFilled() {
    const auto [first, last] = visibleRange();
    for (int recNo = first; recNo <= last; ++recNo)
        if (const Cell c = cellSource(recNo); !c.null && !cache_.find(c.source.id, thumbnailSize()))
            return false;
    return true;
}

// --- record set ----------------------------------------------------------------------------

void TContactSheet::dataEvent(TDataEvent event) {
    switch (event) {
    case TDataEvent::Opened:
    case TDataEvent::Closed:
    case TDataEvent::CurrentMoved:
    case TDataEvent::DataSetChanged:
    case TDataEvent::RecordChanged:
    case TDataEvent::FieldChanged:
    case TDataEvent::StateChanged:
        break;
    default:
        return;
    }
    updateScrollBars();
    // After deletes, or once the set is closed, numbers past the end would name no record.
    std::erase_if(selected_, [&](int n) { return n > count(); });
    // During the sheet's own move the selection is already as the user chose it; following the
    // current record here would shrink a Ctrl or Shift selection to one cell.
    if (!moving_)
        followCurrent();
    viewport()->update();
    refillSoon();
}

void TContactSheet::followCurrent() {
    const TDataSet* ds = dataSet();
    const int current = ds ? ds->recNo() : 0;
    if (current <= 0)
        return;
    // A move made elsewhere leaves just the current record selected: {3, 4, 5} with record 4
    // current becomes {4}.
    if (!selected_.count(current) || selected_.size() > 1)
        selected_ = {current};
    anchor_ = current;
    ensureVisible(current);
}

void TContactSheet::moveCurrent(int recNo) {
    TDataSet* ds = dataSet();
    if (!ds || recNo < 1)
        return;
    // Tells dataEvent() to leave the selection alone. It is reset on an exception too, or the
    // sheet would stop following moves made elsewhere.
    moving_ = true;
    try {
        ds->moveTo(recNo);
    } catch (...) {
        moving_ = false;
        throw;
    }
    moving_ = false;
    // Uses the record set's own number, because the move may have ended on a record other than the
    // one asked for.
    ensureVisible(ds->recNo());
    viewport()->update();
}

// Scrolls by the least that brings the cell fully in. In a viewport 400 high, a cell with its
// bottom at 473 scrolls by 473 - 400 + 1 = 74, which puts the bottom on the last line, 399.
void TContactSheet::ensureVisible(int recNo) {
    if (recNo < 1)
        return;
    const QRect rect = cellRect(recNo);
    QScrollBar* bar = verticalScrollBar();
    if (rect.top() < 0)
        bar->setValue(bar->value() + rect.top());
    else if (rect.bottom() >= viewport()->height())
        bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1);
}

// If the move throws, the handler is not called, so the single view is never asked to show a
// record that did not become current.
void TContactSheet::showInView(int recNo) {
    moveCurrent(recNo);
    if (onShowRecord_)
        onShowRecord_();
}

// --- painting ------------------------------------------------------------------------------

void TContactSheet::paintEvent(QPaintEvent* event) {
    guarded([&] { takeArrived(event->region()); }); // shown now, rather than in a paint after
    QPainter painter(viewport());
    const QPalette& colours = palette();
    // Needed for the gaps and the space after the last record too, as the viewport is not erased
    // beforehand.
    painter.fillRect(event->rect(), colours.base());
    const auto [first, last] = visibleRange();
    const TDataSet* ds = dataSet();
    const int current = ds ? ds->recNo() : 0;
    const QSize size = thumbnailSize();
    for (int recNo = first; recNo <= last; ++recNo) {
        const QRect cell = cellRect(recNo);
        if (!event->region().intersects(cell))
            continue;
        const QRect frame(cell.topLeft() + QPoint(kPadding, kPadding), QSize(cell_, cell_));
        if (selected_.count(recNo))
            painter.fillRect(cell.adjusted(1, 1, -1, -1), colours.highlight());
        const Cell c = cellSource(recNo);
        const TThumbnail* thumbnail = c.null ? nullptr : cache_.find(c.source.id, size);
        if (thumbnail && !thumbnail->image.isNull()) {
            QImage image = thumbnail->image;
            // The thumbnail was made in device pixels; with the ratio set it is drawn one to one,
            // 192 pixels covering 128 logical ones at 1.5. It is set on a copy, so the cached
            // image stays as it was.
            image.setDevicePixelRatio(devicePixelRatioF());
            const QSizeF shown = image.deviceIndependentSize();
            // Centres pictures that are not square: one of 128 by 96 starts 16 below the top of a
            // frame of 128.
            const QPointF at(frame.left() + (frame.width() - shown.width()) / 2,
                             frame.top() + (frame.height() - shown.height()) / 2);
            painter.drawImage(at, image);
        } else if (thumbnail && !thumbnail->error.isEmpty()) {
            // A marked placeholder: a crossed box.
            painter.fillRect(frame, QColor(250, 228, 228));
            painter.setPen(QPen(QColor(200, 40, 40), 2));
            painter.drawRect(frame.adjusted(1, 1, -1, -1));
            painter.drawLine(frame.topLeft() + QPoint(8, 8), frame.bottomRight() - QPoint(8, 8));
            painter.drawLine(frame.topRight() + QPoint(-8, 8), frame.bottomLeft() + QPoint(8, -8));
        } else {
            // Not decoded yet, or no picture: a plain placeholder with the record's number.
            painter.fillRect(frame, colours.window());
            if (!thumbnail) {
                painter.setPen(colours.color(QPalette::PlaceholderText));
                painter.drawText(frame, Qt::AlignCenter, c.null ? "-" : QString::number(recNo));
            }
        }
        if (recNo == current) {
            // Drawing a rectangle with a pen one pixel wide reaches a pixel past its width and
            // height, hence -2 here where the highlight has -1: both end on the same pixel.
            painter.setPen(QPen(colours.color(QPalette::Text), 1, Qt::DotLine));
            painter.drawRect(cell.adjusted(1, 1, -2, -2));
        }
        painter.setPen(
            colours.color(selected_.count(recNo) ? QPalette::HighlightedText : QPalette::Text));
        // For a cell of 128 the frame ends 134 down, the caption takes the next 18, and 6 remain
        // as the lower padding, which makes up the pitch of 158.
        painter.drawText(QRect(cell.left(), frame.bottom() + 1, cell.width(), kCaption),
                         Qt::AlignCenter, QString::number(recNo));
    }
    // Cells painted as placeholders may not have been asked for yet. Painting does not wait for
    // them; the workers' results bring the next update.
    refillSoon();
    fetchWhenShort();
}

void TContactSheet::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    refillSoon();
    fetchWhenShort();
}

void TContactSheet::scrollContentsBy(int, int dy) {
    // Qt passes a negative dy when the contents move up, which means scrolling towards later
    // records. A purely sideways call keeps the last direction, which refill() uses to choose what
    // to decode ahead.
    if (dy != 0)
        scrollDirection_ = dy < 0 ? 1 : -1;
    viewport()->update();
    refillSoon();
    fetchWhenShort();
}

void TContactSheet::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // The packets the first screen needs, and its thumbnails asked for, before it is first
    // painted: the workers decode while the windows paint, and the screen is laid out once.
    if (!THeldInput::instance().waiting())
        guarded([this] {
            // Records come first, since refill() looks no further than those fetched. It is called
            // directly, as refillSoon() would wait for the event loop and might run after the
            // first paint.
            fetchScreen();
            refill();
        });
}

void TContactSheet::fetchScreen() {
    // The set is looked up again after each packet, so the loop also ends if it is no longer open.
    for (TDataSet* ds = dataSet(); ds && !ds->allFetched(); ds = dataSet()) {
        const int before = count();
        // A record below the screen means enough are held. If 32 cells fit and packets bring 20,
        // the first round has 20 of 20 in view and fetches on; the second has 32 of 40 and stops.
        if (visibleRange().second < before)
            break;
        ds->fetchMore();
        // A fetch that brought nothing would otherwise repeat without end.
        if (count() == before)
            break;
    }
}

void TContactSheet::fetchWhenShort() {
    // The end of what is fetched in view (scrolled to, or a sheet larger than the records
    // fetched): the next packet is fetched, as Next would, once no record operation is under
    // way (the window may be waiting for a picture one needs).
    const TDataSet* ds = dataSet();
    if (!ds || ds->allFetched() || fetchDue_ || visibleRange().second < count())
        return;
    // Paints, scrolls and resizes all come through here, so the flag keeps it to one fetch under
    // way. It is cleared before fetching, so a fetch that throws does not block later ones.
    fetchDue_ = true;
    THeldInput::instance().later(this, [this] {
        fetchDue_ = false;
        guarded([this] { fetchScreen(); });
    });
}

// --- the user ------------------------------------------------------------------------------

void TContactSheet::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int recNo = recordAt(event->position().toPoint());
    if (recNo == 0)
        return;
    guarded([&] {
        // The anchor stays where it is, so a further Shift click measures from the same record:
        // with anchor 5, a click on 9 selects 5 to 9, then one on 3 selects 3 to 5. With Ctrl as
        // well, the range is added to the selection.
        if (event->modifiers() & Qt::ShiftModifier && anchor_ > 0) {
            if (!(event->modifiers() & Qt::ControlModifier))
                selected_.clear();
            for (int n = std::min(anchor_, recNo); n <= std::max(anchor_, recNo); ++n)
                selected_.insert(n);
        } else if (event->modifiers() & Qt::ControlModifier) {
            // erase() returns how many it removed, so a cell that was not selected gives 0 and is
            // added.
            if (!selected_.erase(recNo))
                selected_.insert(recNo);
            anchor_ = recNo;
        } else {
            selected_ = {recNo};
            anchor_ = recNo;
        }
        // Comes after the selection is set, which moveCurrent() then protects from dataEvent().
        moveCurrent(recNo);
    });
}

void TContactSheet::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first press of the pair has already gone through mousePressEvent() and selected the
    // cell.
    if (event->button() != Qt::LeftButton)
        return;
    if (const int recNo = recordAt(event->position().toPoint()))
        guarded([&] { showInView(recNo); });
}

void TContactSheet::keyPressEvent(QKeyEvent* event) {
    TDataSet* ds = dataSet();
    if (!ds || count() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // With no current record the number may be 0; the keys then count from the first.
    const int current = std::max(ds->recNo(), 1);
    // Whole rows only, and at least one: a viewport 400 high has 400 / 158 = 2 full rows, so 8
    // columns make a page of 16 records.
    const int perScreen = std::max(1, viewport()->height() / pitch().height()) * columns();
    int target = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        target = current - 1;
        break;
    case Qt::Key_Right:
        target = current + 1;
        break;
    case Qt::Key_Up:
        target = current - columns();
        break;
    case Qt::Key_Down:
        target = current + columns();
        break;
    case Qt::Key_PageUp:
        target = current - perScreen;
        break;
    case Qt::Key_PageDown:
        target = current + perScreen;
        break;
    case Qt::Key_Home:
        // Moved by the record set itself with moving_ unset, so the selection follows through
        // dataEvent(), as for moves made elsewhere.
        guarded([&] { ds->first(); });
        return;
    case Qt::Key_End:
        guarded([&] { ds->last(); });
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        guarded([&] { showInView(current); });
        return;
    case Qt::Key_Escape:
        guarded([&] {
            if (onShowRecord_)
                onShowRecord_();
        });
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Down and Page Down past the records held reach the next packet, as Next does.
    target = std::max(1, target);
    // Capped only when no records are left to fetch; until then the larger number goes to
    // moveTo(). At the other end, Up from record 3 in 8 columns gives -5, which became 1 above.
    if (target > count() && ds->allFetched())
        target = count();
    guarded([&] {
        selected_ = {target};
        anchor_ = target;
        moveCurrent(target);
        // The selection is taken again from where the move really ended, which need not be the
        // target.
        selected_ = {ds->recNo()};
        anchor_ = ds->recNo();
    });
}

void TContactSheet::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Small turns add up until they make a notch of 120: three events of 50 give 150, so one step
    // with 30 carried over. Division rounds towards zero, so turning back works the same way with
    // negative values.
    wheelAngle_ += event->angleDelta().y();
    const int steps = wheelAngle_ / 120;
    wheelAngle_ -= steps * 120;
    if (steps != 0)
        setCellSize(cell_ + steps * kCellStep);
    // Accepted even when no full step was made, so the turn does not pass on to a parent widget.
    event->accept();
}

void TContactSheet::contextMenuEvent(QContextMenuEvent* event) {
    // From the viewport, in its coordinates.
    const int recNo = recordAt(event->pos());
    // A right-click inside the selection leaves it whole, so that the menu can save all of it;
    // elsewhere it acts as a plain click first.
    if (recNo > 0 && !selected_.count(recNo)) {
        guarded([&] {
            selected_ = {recNo};
            anchor_ = recNo;
            moveCurrent(recNo);
        });
    }
    QMenu menu(this);
    QAction* show = menu.addAction("Show the picture");
    show->setEnabled(recNo > 0);
    QObject::connect(show, &QAction::triggered, &menu,
                     [this, recNo] { guarded([&] { showInView(recNo); }); });
    QAction* save = menu.addAction("Save pictures as...");
    // Disabled without a handler, so the action cannot call an empty function.
    save->setEnabled(!selected_.empty() && onSaveSelected_ != nullptr);
    QObject::connect(save, &QAction::triggered, &menu, [this] {
        // A copy, so the handler keeps its set of records even if the selection changes while it
        // runs.
        const std::set<int> chosen = selected_;
        guarded([&] { onSaveSelected_(chosen); });
    });
    // Blocks until the menu closes, so the local menu outlives its use. The connections have it as
    // their context and end with it.
    menu.exec(event->globalPos());
}

bool TContactSheet::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // The keys that move the selection are the sheet's, not those of its window's record
        // keys (Left and Right there are Prior and Next, which these do too, by cells).
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift and the keypad flag are ignored; with Ctrl, Alt or Meta held the key stays
        // available to the window's shortcuts.
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            if (modifiers == Qt::NoModifier) {
                // Accepting the override makes Qt deliver the key as an ordinary press, which
                // reaches keyPressEvent(), instead of triggering a shortcut.
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TContactSheet::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The position is in viewport coordinates, as recordAt() needs. The cell's rectangle goes
        // to Qt with the text, so the tip hides once the mouse leaves that cell.
        if (const int recNo = recordAt(help->pos()))
            QToolTip::showText(help->globalPos(), cellInformation(recNo), viewport(),
                               cellRect(recNo));
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Reads just what the cache and the record set already hold, so hovering starts no decode. A
// picture without a cached thumbnail at the present size is reported as not shown yet.
QString TContactSheet::cellInformation(int recNo) {
    QStringList lines;
    lines << QString("Record %1").arg(recNo);
    const Cell c = cellSource(recNo);
    const TThumbnail* thumbnail = c.null ? nullptr : cache_.find(c.source.id, thumbnailSize());
    if (c.null)
        lines << "No picture";
    else if (!thumbnail)
        lines << "Not shown yet";
    else if (!thumbnail->error.isEmpty())
        lines << "Cannot be shown: " + thumbnail->error;
    else
        lines << "Format: " + thumbnail->format
              << QString("Size: %1 x %2 pixels")
                     .arg(thumbnail->size.width())
                     .arg(thumbnail->size.height());
    if (const TDataSet* ds = dataSet())
        for (const auto& field : ds->fields())
            if (field->isKey())
                lines << QString::fromStdString(field->fieldName()) +
                             " (key): " + valueText(ds->heldValue(*field, recNo));
    return lines.join('\n');
}

} // namespace blobview
