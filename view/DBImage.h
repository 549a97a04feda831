#pragma once

#include "core/ClassRegistry.h"
#include "picture/Picture.h"
#include "store/DataSource.h"
#include "store/WakeCall.h"
#include "view/AnimationPlayer.h"
#include "view/Control.h"
#include "view/PicturePrefetcher.h"
#include "view/ViewPicture.h"

#include <QEventLoop>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;

namespace blobview {

/// `TDBImage`: shows the picture held in the bound field of the current record, stretched
/// over the whole control, and raises `OnDblClick` on a left double-click. Display only:
/// it never writes the field, takes no focus, no keys, no drops.
///
/// Other ways of showing the picture are chosen from its context menu, the window's keys or
/// the command line (see TViewMode): in Fit and Zoom the view follows its window's size, keeping
/// its distances to the window's edges, and a zoomed picture larger than the view is dragged
/// or scrolled with the wheel; Ctrl with the wheel zooms about the pointer.
class TDBImage : public TControl {
public:
    explicit TDBImage(TComponent* owner = nullptr);
    ~TDBImage() override;

    static TClassInfo classInfo();

    TDataSource* dataSource() const { return link_.dataSource(); }
    TDataSet* dataSet() const { return link_.dataSet(); }
    void setDataSource(TDataSource* dataSource);
    const std::string& dataField() const { return dataField_; }
    void setDataField(std::string name) { dataField_ = std::move(name); }
    bool stretch() const { return stretch_; }
    void setStretch(bool stretch);
    void setOnDblClick(TNotifyEvent handler) { onDblClick_ = std::move(handler); }
    /// Whether pictures are turned as their files' orientation tags say (the default) or shown
    /// with their pixels as stored.
    bool applyOrientation() const { return orientation_ == TOrientationUse::Apply; }
    void setApplyOrientation(bool apply);

    TViewMode viewMode() const { return mode_; }
    void setViewMode(TViewMode mode);
    /// Picture pixels a screen pixel in Zoom mode (1: actual size).
    double zoom() const { return zoom_; }
    /// Zoom mode at `zoom` (within kMinZoom-kMaxZoom), the picture's point under `anchor`
    /// (view coordinates; the view's centre when none) staying where it is.
    void setZoom(double zoom, std::optional<QPointF> anchor = {});
    /// `steps` zoom steps from the scale shown now.
    void zoomBy(int steps, std::optional<QPointF> anchor = {});
    /// Called once the mode or the zoom has changed, after the window was built.
    void setOnViewChanged(std::function<void()> handler) { onViewChanged_ = std::move(handler); }
    /// Adds the window's own items at the end of the view's context menu.
    void setOnMenu(std::function<void(QMenu&)> handler) { onMenu_ = std::move(handler); }
    const std::function<void(QMenu&)>& onMenu() const { return onMenu_; }
    /// Where the picture is drawn, in view coordinates; empty while the view is empty.
    QRectF pictureRect() const;

    /// The current picture; null while the view is empty.
    const TPicture* picture() const { return picture_.get(); }

    /// Whether every animated picture plays once shown (off unless set; --animate).
    bool animate() const { return animate_; }
    void setAnimate(bool animate);
    /// Whether the current picture's animation plays ("Play animation"); stopping shows its
    /// first frame again. A reload stops it.
    bool animationPlaying() const { return player_.playing(); }
    void setAnimationPlaying(bool play);
    const TAnimationPlayer& animationPlayer() const { return player_; }

    /// Whether the pictures of the neighbouring records are decoded ahead while the view is
    /// idle (on unless turned off): what is shown and reported stays the same either way.
    bool prefetch() const { return prefetch_; }
    void setPrefetch(bool prefetch);
    /// Pictures decoded by the view itself, for the record shown (for measuring and tests).
    /// Once the window is shown, such a decode runs on a thread of its own while the window
    /// keeps painting and takes a close request, user input held meanwhile (see THeldInput);
    /// so does a wait for a decode ahead. A close cancels the decode in hand.
    int decodesInView() const { return decodesInView_; }
    const TPicturePrefetcher& prefetcher() const { return prefetcher_; }
    TPicturePrefetcher& prefetcher() { return prefetcher_; }
    /// The budget what the view keeps is charged to: its own, or the process's once handed over.
    const std::shared_ptr<TPictureBudget>& pictureBudget() const {
        return prefetcher_.pictureBudget();
    }
    /// Charges the pictures kept and decoded ahead, and the decode buffers, to `budget`.
    void usePictureBudget(std::shared_ptr<TPictureBudget> budget) {
        prefetcher_.usePictureBudget(std::move(budget));
    }

    /// Whether the view stands aside for another view of its record set shown in its place
    /// (the contact sheet): hidden, it decodes, decodes ahead and paints nothing, and lets go
    /// of its picture once the record moves. Shown again, it shows the current record's picture
    /// as a move to it would, errors included.
    bool suspended() const { return suspended_; }
    void setSuspended(bool suspended);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void loaded() override;

private:
    void dataEvent(TDataEvent event, TField* field);
    void bindField();
    void reload();
    /// Decodes again what no longer covers the view's size, or scales what does.
    void followSize();
    /// The current record's picture as the view shows it; none for an empty field.
    std::optional<TViewPicture> currentPicture();
    TViewPicture decodeAside(const TSharedPictureBytes& bytes, const TPaintTarget& target);
    /// Runs the event loop until `done()` (asked whenever wake() runs); false when the
    /// application quits first.
    bool waitUntil(const std::function<bool()>& done);
    void wake();
    void prepareForPainting();
    void prefetchNeighbours();
    /// After a move, once: decoding ahead of the new neighbours starts now, beside the view's
    /// own decode or its wait, instead of once the move is painted.
    void decodeAheadAfterMove();
    TPaintTarget paintTarget() const;
    /// Pictures decoded ahead at once: one a processor, a few at most.
    static int aheadWorkers();
    /// Whether the picture's raster has every pixel the zoom shows.
    bool rasterCoversZoom() const;
    /// In Fit and Zoom the view keeps its distances to the window's edges; in Stretch it
    /// stands where its definition put it.
    void followWindow();
    void centrePicture();
    /// Screen pixels a picture pixel across, as shown now.
    double shownScale() const;
    void moveBy(QPointF delta);

    TDataLink link_;
    std::string dataField_;
    TField* field_ = nullptr;
    bool stretch_ = false;
    TOrientationUse orientation_ = TOrientationUse::Apply;
    TViewMode mode_ = TViewMode::Stretch;
    std::function<void()> onViewChanged_;
    std::function<void(QMenu&)> onMenu_;
    double zoom_ = 1;
    QPointF offset_;              ///< the zoomed picture's top left in the view
    QPointF dragFrom_;            ///< where the pointer was when the picture was last moved
    int wheelAngle_ = 0;          ///< wheel turning not yet taken as a zoom step
    std::optional<QRect> placed_; ///< the view's place in its definition, while it follows
    QMargins margins_;            ///< its distances to the window's edges there
    TNotifyEvent onDblClick_;
    std::shared_ptr<const TPicture> picture_;
    QImage painted_; ///< the picture scaled for painting, kept until the next reload
    bool prefetch_ = true;
    bool suspended_ = false;
    bool stale_ = false;          ///< a reload came while suspended
    bool prefetchDue_ = false;    ///< a reload has not been followed by a prefetch yet
    bool aheadAfterMove_ = false; ///< a move's reload has not asked for decoding ahead yet
    int aheadFrom_ = 0;           ///< the record decoding ahead last looked from
    int aheadWay_ = 1;            ///< the way the moves went to it: 1 on, -1 back
    int decodesInView_ = 0;
    QEventLoop* waitLoop_ = nullptr;                  ///< while a decode is waited for
    const std::function<bool()>* waitDone_ = nullptr; ///< what ends that wait
    TDecodeBuffers decodeBuffers_; ///< the view's decodes and its decodes ahead share them
    TPicturePrefetcher prefetcher_{decodeBuffers_, aheadWorkers()};
    bool animate_ = false;
    TAnimationPlayer player_; ///< stopped before everything above goes
    /// Decoding ahead looks again when the rows after those fetched come in.
    std::shared_ptr<TWakeCall> aheadWake_;
};

} // namespace blobview
