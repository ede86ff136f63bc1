#pragma once
// The small views through which the support page shows files: a tile for a picture and one for
// a video of a ticket's thread, the strip that lays them out, a row for a file attached to a new
// request or a reply, and the full-page picture viewer. They show what they are given and report
// taps through the actions they are given; none of them starts a load of its own.
//
// A picture arrives as the page's load of the attachment: a future of the verified local copy.
// Decoding runs on the thread pool, with the reader's format forced to the attachment's verified
// type and the picture scaled while it is read (a tile at its width in device pixels, the viewer
// at most at its viewport's size), so a very large picture never decodes whole.

#include <QFuture>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/ui/foundation/pressable.h"
#include "app/shell/data/support_replies.h"
#include "app/shell/ui/components/shell_accessible.h"

class ItsmButton;
class ItsmIconButton;
class ItsmLinkButton;
class ShellLabel;

// The page's load of one picture: the path of its verified local copy.
using SupportPictureLoad = QFuture<QString>;
// The page's picture loader; nothing when the page has no loader.
using SupportPictureLoader = std::function<std::optional<SupportPictureLoad>(const SupportAttachment&)>;
// Opens a video in the system's player; true when it opened.
using SupportVideoOpener = std::function<QFuture<bool>(const SupportAttachment&)>;

// Reads the picture at `path` as `mime` on the thread pool. With `width` above 0 the picture is
// scaled to that width (height in proportion); else, with `bound` valid, it is scaled down to fit
// inside `bound`. A picture that cannot be read gives a null image.
QFuture<QImage> decodeSupportPicture(const QString& path, SupportMime mime, int width, QSize bound = {});

// A tile that is one button: the tap action runs on click, Enter, keypad Enter or Space (behind
// the Alt guard); a 2-wide focus border and the hover overlay are drawn over the content.
class _TileButton : public ItsmPressable, public ShellAccessibleNode {
public:
    explicit _TileButton(QWidget* parent = nullptr);
    QAccessible::Role shellRole() const override { return QAccessible::Button; }
    QString shellName() const override { return semanticLabel(); }

    static constexpr double kRadius = 5;

protected:
    // The tile's own drawing, before the overlays.
    virtual void paintTile(QPainter& painter) = 0;
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
};

class SupportImageTile : public _TileButton {
public:
    enum class Look { placeholder, loading, failed, picture };

    SupportImageTile(SupportAttachment attachment, std::optional<SupportPictureLoad> load, std::function<void()> onOpen,
                     int index, int count, bool more, QWidget* parent = nullptr);

    // "Picture[ <i> of <n>], <size>. Open larger".
    static QString labelFor(const SupportAttachment& attachment, int index, int count, bool more);

    Look look() const { return look_; }
    const QImage& picture() const { return picture_; }
    // The width the picture is decoded at, in device pixels.
    int decodeWidth() const;
    QSize sizeHint() const override { return {kWidth, kHeight}; }

    static constexpr int kWidth = 112;
    static constexpr int kHeight = 80;

protected:
    void paintTile(QPainter& painter) override;

private:
    void follow(SupportPictureLoad load);

    SupportAttachment attachment_;
    Look look_ = Look::placeholder;
    QImage picture_;
};

class SupportVideoTile : public _TileButton {
public:
    SupportVideoTile(SupportAttachment attachment, int index, int count, bool more, SupportVideoOpener onOpen,
                     QWidget* parent = nullptr);

    // "Video[ <i> of <n>][, <duration>], <size>. Play in your video player[. It could not be opened]".
    static QString labelFor(const SupportAttachment& attachment, int index, int count, bool more, bool failed);

    bool opening() const { return opening_; }
    bool failed() const { return failed_; }
    // Opens the video; nothing without an open action or while an open runs.
    void _open();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kMinWidth = 112;
    static constexpr int kMaxWidth = 168;
    static constexpr int kHeight = 80;

protected:
    void paintTile(QPainter& painter) override;

private:
    void settle(bool opened);
    void relabel();
    QString secondLine() const;
    QString firstLine() const;

    SupportAttachment attachment_;
    int index_;
    int count_;
    bool more_;
    SupportVideoOpener onOpen_;
    bool opening_ = false;
    bool failed_ = false;
};

// A file attached to a new request or a reply: its name and size, its upload state, a progress
// bar while it uploads, and (unless read-only) "Try again" and a remove or cancel button.
class SupportFileRow : public QWidget, public ShellAccessibleNode {
public:
    SupportFileRow(const SupportReplyFile& file, std::function<void()> onRemove, std::function<void()> onRetry,
                   bool readOnly, QWidget* parent = nullptr);

    // Shows another state of the same file in place (its buttons keep their focus).
    void setFile(const SupportReplyFile& file);
    void setActions(std::function<void()> onRemove, std::function<void()> onRetry);

    static QString statusText(const SupportReplyFile& file);
    // The share of the width the bar fills: max(progress, 0.02).
    static double barFraction(const SupportReplyFile& file);

    QString nameLine() const;
    QString status() const { return statusText(file_); }
    bool barShown() const { return file_.state() == SupportUploadState::uploading; }
    ItsmLinkButton* retryButton() const { return retry_; }
    ItsmIconButton* removeButton() const { return remove_; }

    QAccessible::Role shellRole() const override { return QAccessible::Grouping; }
    QString shellName() const override;
    bool shellLeaf() const override { return false; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr int kBarHeight = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuildButtons();
    void place();
    int textLeft() const;
    int buttonsWidth() const;
    QColor inkOf(bool secondary) const;

    SupportReplyFile file_;
    std::function<void()> onRemove_;
    std::function<void()> onRetry_;
    bool readOnly_;
    ItsmLinkButton* retry_ = nullptr;
    ItsmIconButton* remove_ = nullptr;
};

// The attachments of one message or request: a tile per picture and per video, wrapping in
// reading order 8 apart.
class SupportAttachmentStrip : public QWidget {
public:
    struct Tile {
        SupportAttachment attachment;
        int index = 0;
        int count = 0;
    };

    SupportAttachmentStrip(std::vector<SupportAttachment> attachments, SupportPictureLoader loader,
                           std::function<void(const SupportAttachment&)> onOpenPicture, SupportVideoOpener onOpenVideo,
                           QWidget* parent = nullptr);

    // Each attachment with its index among its kind and that kind's count, in the given order.
    static std::vector<Tile> numbered(const std::vector<SupportAttachment>& attachments);
    const std::vector<SupportAttachment>& attachments() const { return attachments_; }

    static constexpr int kGap = 8;

private:
    std::vector<SupportAttachment> attachments_;
};

// The pictures of one message over the whole page: title, size line, "Close picture", the
// picture (zoomable and pannable up to 4×) and, for more than one, Previous and Next.
class SupportImageViewer : public QWidget, public ShellAccessibleNode {
public:
    SupportImageViewer(std::vector<SupportAttachment> pictures, int first, SupportPictureLoader loader,
                       std::function<void()> onClose, std::optional<QString> author, QWidget* parent = nullptr);

    static QString titleFor(int index, int count, const std::optional<QString>& author);
    static QString sizeLineFor(const SupportAttachment& attachment);

    int index() const { return i_; }
    QString title() const { return titleFor(i_, static_cast<int>(pictures_.size()), author_); }
    // Pages by `step`, wrapping around; nothing with one picture.
    void _go(int step);
    // What the picture area shows now: "", "Loading…", "Couldn't load this picture.",
    // "Couldn't show this picture." or the picture.
    QString areaText() const;
    const QImage& shownPicture() const;
    double zoom() const;
    // Where the picture is drawn, in the viewer's coordinates; empty without a picture.
    QRectF pictureRect() const;
    // The area that takes the wheel (zoom) and drags (pan).
    QWidget* pictureArea() const;
    ItsmButton* previousButton() const { return previous_; }
    ItsmButton* nextButton() const { return next_; }
    ItsmIconButton* closeButton() const { return close_; }

    QAccessible::Role shellRole() const override { return QAccessible::Pane; }
    QString shellName() const override { return title(); }
    bool shellLeaf() const override { return false; }

    static constexpr double kMaxZoom = 4;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    class Area;

    void present(int index);

    std::vector<SupportAttachment> pictures_;
    int i_ = 0;
    SupportPictureLoader loader_;
    std::function<void()> onClose_;
    std::optional<QString> author_;
    ShellLabel* titleLabel_ = nullptr;
    ShellLabel* sizeLabel_ = nullptr;
    ItsmIconButton* close_ = nullptr;
    Area* area_ = nullptr;
    ItsmButton* previous_ = nullptr;
    ItsmButton* next_ = nullptr;
};
