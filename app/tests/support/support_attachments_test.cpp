// The support page's file views: tile numbering and labels, the strip's order and tappability, the
// file row's words, bar and buttons, the video tile's open, and the picture viewer's paging, keys
// and loading, with real pictures decoded from real files.

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/shell/surfaces/support/support_attachments.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/tests/fakes/visual_order.h"
#include "app/tests/fakes/wait_until.h"

namespace {

SupportAttachment attachment(int n, SupportMime mime = SupportMime::png) {
    SupportAttachment a;
    a.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    a.mime = mime;
    a.size = 1024 * n;
    a.sha256 = QString(64, QLatin1Char('a' + n % 6));
    if (!a.isImage()) a.durationMs = 65'000;
    return a;
}

template <typename T>
std::vector<T*> childrenOf(QWidget& root) {
    std::vector<T*> found;
    for (QWidget* child : root.findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    return found;
}

SupportPictureLoad finished(const QString& path) {
    QPromise<QString> promise;
    promise.start();
    promise.addResult(path);
    promise.finish();
    return promise.future();
}

SupportPictureLoad failedLoad() {
    QPromise<QString> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error("gone")));
    promise.finish();
    return promise.future();
}

QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size, const char* format = "PNG") {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

TEST(SupportAttachmentStrip, NumbersPicturesAndVideosApart) {
    struct Row {
        const char* name;
        std::vector<SupportAttachment> attachments;
        std::vector<std::pair<int, int>> expected;  // index, count per tile
    };
    const SupportAttachment p1 = attachment(1), p2 = attachment(2), v1 = attachment(3, SupportMime::mp4);
    const std::vector<Row> rows = {
        {"one picture", {p1}, {{0, 1}}},
        {"picture and video", {p1, v1}, {{0, 1}, {0, 1}}},
        {"picture, video, picture", {p1, v1, p2}, {{0, 2}, {0, 1}, {1, 2}}},
        {"the same picture twice", {p1, p2, p1}, {{0, 3}, {1, 3}, {0, 3}}},
    };
    for (const Row& row : rows) {
        const auto tiles = SupportAttachmentStrip::numbered(row.attachments);
        ASSERT_EQ(tiles.size(), row.expected.size()) << row.name;
        for (std::size_t at = 0; at < tiles.size(); ++at) {
            EXPECT_EQ(tiles[at].attachment, row.attachments[at]) << row.name;
            EXPECT_EQ(tiles[at].index, row.expected[at].first) << row.name << " tile " << at;
            EXPECT_EQ(tiles[at].count, row.expected[at].second) << row.name << " tile " << at;
        }
    }
}

TEST(SupportAttachmentStrip, LabelsCarryTheNumberOnlyWhenTheStripHoldsMore) {
    const SupportAttachment p = attachment(1), v = attachment(3, SupportMime::mp4);
    EXPECT_EQ(SupportImageTile::labelFor(p, 0, 1, false), QStringLiteral("Picture, ") + formatSupportBytes(p.size) + ". Open larger");
    EXPECT_EQ(SupportImageTile::labelFor(p, 0, 1, true), QStringLiteral("Picture 1 of 1, ") + formatSupportBytes(p.size) + ". Open larger");
    EXPECT_EQ(SupportImageTile::labelFor(p, 1, 3, true), QStringLiteral("Picture 2 of 3, ") + formatSupportBytes(p.size) + ". Open larger");
    EXPECT_EQ(SupportVideoTile::labelFor(v, 0, 1, true, false),
              QStringLiteral("Video 1 of 1, ") + formatSupportDuration(65'000) + ", " + formatSupportBytes(v.size) +
                  ". Play in your video player");
    SupportAttachment noDuration = v;
    noDuration.durationMs.reset();
    EXPECT_EQ(SupportVideoTile::labelFor(noDuration, 0, 1, false, true),
              QStringLiteral("Video, ") + formatSupportBytes(v.size) + ". Play in your video player. It could not be opened");
}

TEST(SupportAttachmentStrip, TilesKeepTheGivenOrderAndAreTappableOnlyWithAnAction) {
    const std::vector<SupportAttachment> list = {attachment(1), attachment(3, SupportMime::webm), attachment(2)};
    SupportAttachmentStrip bare(list, {}, {}, {});
    auto pictures = childrenOf<SupportImageTile>(bare);
    auto videos = childrenOf<SupportVideoTile>(bare);
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_EQ(videos.size(), 1u);
    for (auto* tile : pictures) {
        EXPECT_FALSE(tile->isActive());
        EXPECT_EQ(tile->look(), SupportImageTile::Look::placeholder);  // no loader
    }
    EXPECT_FALSE(videos[0]->isActive());
    EXPECT_EQ(pictures[0]->semanticLabel(), SupportImageTile::labelFor(list[0], 0, 2, true));
    EXPECT_EQ(pictures[1]->semanticLabel(), SupportImageTile::labelFor(list[2], 1, 2, true));

    std::vector<QString> opened;
    SupportAttachmentStrip live(
        list, [](const SupportAttachment&) { return std::optional<SupportPictureLoad>(failedLoad()); },
        [&](const SupportAttachment& a) { opened.push_back(a.id); },
        [](const SupportAttachment&) { return QtFuture::makeReadyFuture(true); });
    pictures = childrenOf<SupportImageTile>(live);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_TRUE(pictures[1]->isActive());
    EXPECT_TRUE(childrenOf<SupportVideoTile>(live)[0]->isActive());
    pictures[1]->activate();
    EXPECT_EQ(opened, std::vector<QString>{list[2].id});
    // A load that fails gives the failure look.
    EXPECT_TRUE(waitUntil([&] { return pictures[0]->look() == SupportImageTile::Look::failed; }));
}

TEST(SupportImageTile, DecodesAtTheTileWidthFromTheVerifiedFile) {
    QTemporaryDir dir;
    const QString path = writePicture(dir, "shot.png", {1600, 1200});
    SupportImageTile tile(attachment(1), finished(path), {}, 0, 1, false);
    EXPECT_EQ(tile.look(), SupportImageTile::Look::loading);
    ASSERT_TRUE(waitUntil([&] { return tile.look() != SupportImageTile::Look::loading; }));
    EXPECT_EQ(tile.look(), SupportImageTile::Look::picture);
    EXPECT_EQ(tile.picture().width(), tile.decodeWidth());
    EXPECT_EQ(tile.picture().height(), 84);
    EXPECT_EQ(tile.size(), QSize(112, 80));
}

TEST(SupportImageTile, AFileThatIsNotItsDeclaredTypeFails) {
    QTemporaryDir dir;
    const QString path = writePicture(dir, "shot.png", {64, 64});
    // Said to be a WebP: the reader is forced to that format and refuses the PNG bytes.
    SupportImageTile tile(attachment(1, SupportMime::webp), finished(path), {}, 0, 1, false);
    ASSERT_TRUE(waitUntil([&] { return tile.look() != SupportImageTile::Look::loading; }));
    EXPECT_EQ(tile.look(), SupportImageTile::Look::failed);
}

TEST(SupportVideoTile, OpensOnceAtATimeAndKeepsTheFailedLookUntilTheNextTry) {
    int calls = 0;
    auto promise = std::make_shared<QPromise<bool>>();
    SupportVideoTile tile(attachment(3, SupportMime::mp4), 0, 1, false, [&](const SupportAttachment&) {
        ++calls;
        promise->start();
        return promise->future();
    });
    tile.activate();
    EXPECT_TRUE(tile.opening());
    tile.activate();  // a second tap while one runs
    EXPECT_EQ(calls, 1);
    promise->addResult(false);
    promise->finish();
    ASSERT_TRUE(waitUntil([&] { return !tile.opening(); }));
    EXPECT_TRUE(tile.failed());
    EXPECT_TRUE(tile.semanticLabel().endsWith(QStringLiteral(". It could not be opened")));

    promise = std::make_shared<QPromise<bool>>();
    tile.activate();
    EXPECT_FALSE(tile.failed());
    promise->addResult(true);
    promise->finish();
    ASSERT_TRUE(waitUntil([&] { return !tile.opening(); }));
    EXPECT_FALSE(tile.failed());
    EXPECT_EQ(calls, 2);
}

TEST(SupportVideoTile, AnOpenThatThrowsCountsAsNotOpened) {
    SupportVideoTile throwing(attachment(3, SupportMime::mp4), 0, 1, false,
                              [](const SupportAttachment&) -> QFuture<bool> { throw std::runtime_error("no player"); });
    throwing.activate();
    EXPECT_FALSE(throwing.opening());
    EXPECT_TRUE(throwing.failed());

    SupportVideoTile failing(attachment(3, SupportMime::mp4), 0, 1, false, [](const SupportAttachment&) {
        QPromise<bool> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(std::runtime_error("no player")));
        promise.finish();
        return promise.future();
    });
    failing.activate();
    ASSERT_TRUE(waitUntil([&] { return !failing.opening(); }));
    EXPECT_TRUE(failing.failed());
}

SupportReplyFile file(std::int64_t size, std::int64_t sent = 0) {
    SupportReplyFile f;
    f.localId = QStringLiteral("0123456789abcdef");
    f.name = QStringLiteral("screen.png");
    f.size = size;
    f.sentBytes = sent;
    return f;
}

TEST(SupportFileRow, WordsFollowTheUploadState) {
    SupportReplyFile waiting = file(2000);
    SupportReplyFile failed = file(2000);
    failed.problem = SupportProblem{SupportProblemKind::offline, QStringLiteral("Will upload when you're back online."), std::nullopt, {}};
    SupportReplyFile uploading = file(2000, 999);
    uploading.uploading = true;
    SupportReplyFile uploaded = file(2000);
    uploaded.uploaded = attachment(1);
    SupportReplyFile refused = file(2000);
    refused.refusedWords = QStringLiteral("screen.png is too large.");
    SupportReplyFile refusedBare = refused;
    refusedBare.refusedWords = QString();
    const std::vector<std::pair<SupportReplyFile, QString>> rows = {
        {waiting, "Waiting to upload"},
        {failed, "Will upload when you're back online."},
        {uploading, "Uploading… 49%"},
        {uploaded, "Uploaded"},
        {refused, "screen.png is too large."},
        {refusedBare, "Can't be sent."},
    };
    for (const auto& [f, words] : rows) EXPECT_EQ(SupportFileRow::statusText(f), words);
}

TEST(SupportFileRow, ACraftedOrRightToLeftNameLeavesTheSizeInPlace) {
    SupportReplyFile crafted = file(12000);
    crafted.name = QString::fromUtf8("invoice_\u202Efdp.exe");
    SupportReplyFile hebrew = file(12000);
    hebrew.name = QString::fromUtf8("צילום מסך");
    const QString size = formatSupportBytes(12000);
    const struct {
        SupportReplyFile file;
        QString seen;
    } rows[] = {
        {crafted, QString::fromUtf8("invoice_⟪U+202E⟫fdp.exe · ") + size},
        {hebrew, reversed(hebrew.name) + QStringLiteral(" · ") + size},
    };
    for (const auto& row : rows) {
        SupportFileRow view(row.file, {}, {}, true);
        EXPECT_EQ(visualOrder(view.nameLine(), view.font(), view.layoutDirection()), row.seen);
        // Spoken the same way.
        EXPECT_TRUE(view.shellName().startsWith(ItsmBidi::isolatedName(row.file.name) + QStringLiteral(", ") + size));
    }
}

TEST(SupportFileRow, ABarAtNoProgressStillShowsASliver) {
    SupportReplyFile start = file(2000);
    start.uploading = true;
    EXPECT_DOUBLE_EQ(SupportFileRow::barFraction(start), 0.02);
    SupportReplyFile empty = file(0);
    empty.uploading = true;
    EXPECT_DOUBLE_EQ(SupportFileRow::barFraction(empty), 0.02);
    SupportReplyFile half = file(2000, 1000);
    half.uploading = true;
    EXPECT_DOUBLE_EQ(SupportFileRow::barFraction(half), 0.5);
    SupportFileRow row(start, {}, {}, true);
    EXPECT_TRUE(row.barShown());
}

TEST(SupportFileRow, ButtonsFollowTheActionsAndTheState) {
    int removed = 0, retried = 0;
    SupportReplyFile failed = file(2000);
    failed.problem = SupportProblem{SupportProblemKind::server, QStringLiteral("Server unavailable."), std::nullopt, {}};
    SupportFileRow row(failed, [&] { ++removed; }, [&] { ++retried; }, false);
    ASSERT_NE(row.retryButton(), nullptr);
    ASSERT_NE(row.removeButton(), nullptr);
    const QString name = ItsmBidi::isolatedName(QStringLiteral("screen.png"));
    EXPECT_EQ(row.retryButton()->semanticLabel(), QStringLiteral("Try uploading ") + name + QStringLiteral(" again"));
    EXPECT_EQ(row.removeButton()->semanticLabel(), QStringLiteral("Remove ") + name);
    row.retryButton()->activate();
    row.removeButton()->activate();
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(row.shellName(), name + QStringLiteral(", ") + formatSupportBytes(2000) + ". Server unavailable.");

    // Uploading: no retry, the cross cancels; the same button is kept.
    ItsmIconButton* cross = row.removeButton();
    SupportReplyFile uploading = file(2000, 100);
    uploading.uploading = true;
    row.setFile(uploading);
    EXPECT_EQ(row.retryButton(), nullptr);
    EXPECT_EQ(row.removeButton(), cross);
    EXPECT_EQ(row.removeButton()->semanticLabel(), QStringLiteral("Cancel upload of ") + name);

    // Without actions, or read-only, nothing is offered.
    SupportFileRow bare(failed, {}, {}, false);
    EXPECT_EQ(bare.retryButton(), nullptr);
    EXPECT_EQ(bare.removeButton(), nullptr);
    SupportFileRow readOnly(failed, [] {}, [] {}, true);
    EXPECT_EQ(readOnly.retryButton(), nullptr);
    EXPECT_EQ(readOnly.removeButton(), nullptr);
}

struct ViewerRig {
    QTemporaryDir dir;
    std::vector<SupportAttachment> pictures;
    std::map<QString, QString> paths;
    std::map<QString, std::shared_ptr<QPromise<QString>>> held;  // loads the test finishes itself
    int closed = 0;

    explicit ViewerRig(int count) {
        for (int n = 1; n <= count; ++n) {
            SupportAttachment a = attachment(n);
            a.width = 800;
            a.height = 600;
            pictures.push_back(a);
            paths[a.id] = writePicture(dir, QStringLiteral("p%1.png").arg(n), {800, 600});
        }
    }
    SupportPictureLoader loader() {
        return [this](const SupportAttachment& a) -> std::optional<SupportPictureLoad> {
            if (auto it = held.find(a.id); it != held.end()) return it->second->future();
            return finished(paths.at(a.id));
        };
    }
    std::unique_ptr<SupportImageViewer> open(int first, std::optional<QString> author = std::nullopt) {
        auto viewer = std::make_unique<SupportImageViewer>(pictures, first, loader(), [this] { ++closed; }, std::move(author));
        viewer->resize(500, 400);
        viewer->show();
        return viewer;
    }
};

TEST(SupportImageViewer, OpensOnTheClampedIndexAndWrapsAround) {
    ViewerRig rig(3);
    auto viewer = rig.open(7, QStringLiteral("Alex"));
    EXPECT_EQ(viewer->index(), 2);
    EXPECT_EQ(viewer->title(), QStringLiteral("Picture 3 of 3 from Alex"));
    ASSERT_NE(viewer->nextButton(), nullptr);
    viewer->nextButton()->activate();
    EXPECT_EQ(viewer->index(), 0);
    QTest::keyClick(viewer.get(), Qt::Key_Left);
    EXPECT_EQ(viewer->index(), 2);
    QTest::keyClick(viewer.get(), Qt::Key_Right);
    EXPECT_EQ(viewer->index(), 0);
    QTest::keyClick(viewer.get(), Qt::Key_Escape);
    EXPECT_EQ(rig.closed, 1);
    viewer->closeButton()->activate();
    EXPECT_EQ(rig.closed, 2);
    EXPECT_EQ(viewer->closeButton()->semanticLabel(), QStringLiteral("Close picture"));
    EXPECT_EQ(SupportImageViewer::sizeLineFor(rig.pictures[0]), QStringLiteral("800 × 600 · ") + formatSupportBytes(1024));
    SupportAttachment unmeasured = rig.pictures[0];
    unmeasured.height.reset();
    EXPECT_TRUE(SupportImageViewer::sizeLineFor(unmeasured).startsWith(QStringLiteral("800 × ? · ")));
}

TEST(SupportImageViewer, OnePictureHasNoPagingAndTakesTheFocus) {
    ViewerRig rig(1);
    auto viewer = rig.open(0);
    EXPECT_EQ(viewer->title(), QStringLiteral("Picture"));
    EXPECT_EQ(viewer->previousButton(), nullptr);
    EXPECT_EQ(viewer->nextButton(), nullptr);
    QTest::keyClick(viewer.get(), Qt::Key_Right);
    QTest::keyClick(viewer.get(), Qt::Key_Left);
    EXPECT_EQ(viewer->index(), 0);
    viewer->activateWindow();
    EXPECT_TRUE(waitUntil([&] { return viewer->hasFocus(); }));
}

TEST(SupportImageViewer, DecodesWithinTheViewportAndKeepsThePictureWhileTheNextLoads) {
    ViewerRig rig(2);
    auto next = std::make_shared<QPromise<QString>>();
    next->start();
    rig.held[rig.pictures[1].id] = next;
    auto viewer = rig.open(0);
    ASSERT_TRUE(waitUntil([&] { return !viewer->shownPicture().isNull(); }));
    const QImage first = viewer->shownPicture();
    EXPECT_LE(first.width(), 500);
    EXPECT_LE(first.height(), 400);

    viewer->_go(1);
    EXPECT_EQ(viewer->index(), 1);
    turnLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(viewer->shownPicture().cacheKey(), first.cacheKey());  // kept while the next loads
    next->setException(std::make_exception_ptr(std::runtime_error("gone")));
    next->finish();
    ASSERT_TRUE(waitUntil([&] { return viewer->areaText() == QStringLiteral("Couldn't load this picture."); }));
    EXPECT_TRUE(viewer->shownPicture().isNull());
}

TEST(SupportImageViewer, APictureThatCannotBeDrawnSaysSo) {
    ViewerRig rig(1);
    QFile broken(rig.paths.begin()->second);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a picture");
    broken.close();
    auto viewer = rig.open(0);
    ASSERT_TRUE(waitUntil([&] { return viewer->areaText() == QStringLiteral("Couldn't show this picture."); }));
}

void wheel(QWidget* target, int steps) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    for (int i = 0; i < std::abs(steps); ++i) {
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, steps > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
}

void drag(QWidget* target, QPoint from, QPoint by) {
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(target, from + by / 2);
    QTest::mouseMove(target, from + by);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, from + by);
}

TEST(SupportImageViewer, ZoomsUpToFourTimesAndPansOnlyWhatOverflows) {
    ViewerRig rig(2);
    auto viewer = rig.open(0);
    ASSERT_TRUE(waitUntil([&] { return !viewer->shownPicture().isNull(); }));
    QWidget* area = viewer->pictureArea();
    const QRectF fitted = viewer->pictureRect();
    // Fitted inside the area, centred.
    EXPECT_TRUE(QRectF(area->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(fitted));
    EXPECT_NEAR(fitted.center().x(), area->geometry().center().x() + 0.5, 1);
    EXPECT_NEAR(fitted.center().y(), area->geometry().center().y() + 0.5, 1);

    // Not zoomed, a drag moves nothing.
    drag(area, area->rect().center(), QPoint(40, 30));
    EXPECT_EQ(viewer->pictureRect(), fitted);

    wheel(area, 20);
    EXPECT_DOUBLE_EQ(viewer->zoom(), SupportImageViewer::kMaxZoom);
    EXPECT_NEAR(viewer->pictureRect().width(), fitted.width() * 4, 0.01);
    EXPECT_EQ(viewer->pictureRect().center(), fitted.center());

    const QRectF zoomed = viewer->pictureRect();
    drag(area, area->rect().center(), QPoint(40, -30));
    EXPECT_NEAR(viewer->pictureRect().left(), zoomed.left() + 40, 0.01);
    EXPECT_NEAR(viewer->pictureRect().top(), zoomed.top() - 30, 0.01);

    // A long drag stops where the picture's edge meets the area's.
    drag(area, area->rect().center(), QPoint(5000, 5000));
    EXPECT_NEAR(viewer->pictureRect().left(), area->geometry().left(), 0.01);
    EXPECT_NEAR(viewer->pictureRect().top(), area->geometry().top(), 0.01);

    // Zooming out keeps the picture over the area and ends centred at 1×.
    QTest::keyClick(viewer.get(), Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 3.2);
    EXPECT_LE(viewer->pictureRect().left(), area->geometry().left() + 0.01);
    EXPECT_LE(viewer->pictureRect().top(), area->geometry().top() + 0.01);
    EXPECT_GE(viewer->pictureRect().right(), area->geometry().right() + 1 - 0.01);
    wheel(area, -20);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 1);
    EXPECT_EQ(viewer->pictureRect(), fitted);

    // The next picture starts fitted, not at the zoom of the last one.
    QTest::keyClick(viewer.get(), Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 1.25);
    const qint64 shown = viewer->shownPicture().cacheKey();
    viewer->_go(1);
    ASSERT_TRUE(waitUntil([&] { return viewer->shownPicture().cacheKey() != shown; }));
    EXPECT_DOUBLE_EQ(viewer->zoom(), 1);
}

}  // namespace
