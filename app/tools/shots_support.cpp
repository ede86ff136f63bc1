// The "support" area: the support page's file views. Picture tiles (no loader, loading, failed,
// a picture), video tiles (at rest, opening, failed to open), attachment strips that wrap, file
// rows in every upload state (including the 2 % sliver, a long name and a right-to-left name),
// and the picture viewer (a picture, loading, a failed load, a single picture); every picture in
// the light, dark and high-contrast palettes.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <chrono>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/shell/surfaces/support/support_attachments.h"
#include "app/shell/surfaces/support/support_view.h"
#include "app/shell/ui/shell_theme.h"
#include "app/tests/support/support_page_fixture.h"
#include <QPlainTextEdit>
#include "app/tools/shell_shots.h"
#include "app/tools/shot_surface.h"

namespace {

using namespace std::chrono_literals;

SupportAttachment attachment(int n, SupportMime mime = SupportMime::png) {
    SupportAttachment a;
    a.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    a.mime = mime;
    a.size = 180'000 + 93'000 * n;
    a.sha256 = QString(64, QLatin1Char('a' + n % 6));
    a.width = 1600;
    a.height = 1000;
    if (mime.isVideo()) {
        a.durationMs = 83'000;
        a.width.reset();
        a.height.reset();
    }
    return a;
}

SupportPictureLoad ready(const QString& path) {
    QPromise<QString> promise;
    promise.start();
    promise.addResult(path);
    promise.finish();
    return promise.future();
}

SupportPictureLoad failing() {
    QPromise<QString> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error("not downloaded")));
    promise.finish();
    return promise.future();
}

// A load that never finishes while the picture is taken.
SupportPictureLoad pending() {
    static QPromise<QString> promise;
    static const bool started = (promise.start(), true);
    (void)started;
    return promise.future();
}

// A landscape with a sky, a hill and a sun: something a user would recognise as a photo.
QString writeScene(const QTemporaryDir& dir, const QString& name, QColor sky, QColor hill) {
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 1000);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, sky.lighter(160));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 214, 90));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(1200, 260), 110, 110);
    painter.setBrush(hill);
    painter.drawEllipse(QRectF(-300, 620, 1400, 800));
    painter.setBrush(hill.darker(130));
    painter.drawEllipse(QRectF(600, 700, 1400, 800));
    painter.end();
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

SupportReplyFile file(const QString& name, std::int64_t size, std::int64_t sent, SupportMime mime = SupportMime::png) {
    SupportReplyFile f;
    f.localId = QStringLiteral("0123456789abcdef");
    f.name = name;
    f.mime = mime;
    f.size = size;
    f.sentBytes = sent;
    return f;
}

QWidget* row(std::vector<QWidget*> widgets) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    layout->addStretch(1);
    return holder;
}

}  // namespace

SHELL_SHOTS_AREA("support") {
    QTemporaryDir dir;
    const QString scene = writeScene(dir, "scene.png", QColor(92, 150, 220), QColor(70, 140, 80));
    const QString dusk = writeScene(dir, "dusk.png", QColor(200, 110, 90), QColor(90, 80, 120));
    // An open that is still running while the picture is taken.
    QPromise<bool> running;
    running.start();
    const auto opener = [&running](const SupportAttachment&) { return running.future(); };
    const auto refusing = [](const SupportAttachment&) { return QtFuture::makeReadyFuture(false); };

    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString state = QString::fromLatin1(variant.name);
        {
            ShotSurface surface(540);
            surface.caption(QStringLiteral("Picture tiles: no loader, loading, failed, loaded"));
            surface.add(row({new SupportImageTile(attachment(1), std::nullopt, [] {}, 0, 1, false),
                             new SupportImageTile(attachment(2), pending(), [] {}, 0, 1, false),
                             new SupportImageTile(attachment(3), failing(), [] {}, 0, 1, false),
                             new SupportImageTile(attachment(4), ready(scene), [] {}, 0, 1, false)}));
            surface.caption(QStringLiteral("Video tiles: at rest, opening, failed to open"));
            auto* opening = new SupportVideoTile(attachment(5, SupportMime::mp4), 0, 1, false, opener);
            auto* failed = new SupportVideoTile(attachment(6, SupportMime::webm), 0, 1, false, refusing);
            SupportAttachment noDuration = attachment(7, SupportMime::mp4);
            noDuration.durationMs.reset();
            surface.add(row({new SupportVideoTile(noDuration, 0, 1, false, opener), opening, failed}));
            opening->_open();
            failed->_open();
            surface.caption(QStringLiteral("A strip of five that wraps"));
            const auto loader = [&](const SupportAttachment& a) -> std::optional<SupportPictureLoad> {
                return ready(a.id.endsWith('2') ? dusk : scene);
            };
            surface.add(new SupportAttachmentStrip({attachment(1), attachment(2), attachment(3, SupportMime::mp4), attachment(4), attachment(5)},
                                                   loader, [](const SupportAttachment&) {}, opener));
            surface.render(writer, QStringLiteral("tiles"), state);
        }
        {
            ShotSurface surface(460);
            SupportReplyFile waiting = file(QStringLiteral("router-lights.png"), 482'000, 0);
            SupportReplyFile start = file(QStringLiteral("screen-recording.mp4"), 31'400'000, 0, SupportMime::mp4);
            start.uploading = true;
            SupportReplyFile forty = file(QStringLiteral("error-dialog.png"), 1'200'000, 480'000);
            forty.uploading = true;
            SupportReplyFile retry = file(QStringLiteral("printer.jpg"), 2'100'000, 0, SupportMime::jpeg);
            retry.problem = SupportProblem{SupportProblemKind::offline, QStringLiteral("Will upload when you're back online."), std::nullopt, {}};
            SupportReplyFile done = file(QStringLiteral("vpn-settings.png"), 96'000, 96'000);
            done.uploaded = attachment(9);
            SupportReplyFile refused = file(QStringLiteral("holiday-video.webm"), 61'000'000, 0, SupportMime::webm);
            refused.refusedWords = QStringLiteral("holiday-video.webm is larger than 50 MB.");
            SupportReplyFile longName = file(QStringLiteral("Screenshot 2026-12-17 at 09.41.12 of the expense report that will not "
                                                            "submit from the finance portal.png"),
                                             740'000, 0);
            SupportReplyFile hebrew = file(QString::fromUtf8("צילום מסך של השגיאה.png"), 310'000, 0);
            const auto action = [] {};
            surface.caption(QStringLiteral("Waiting, at 0 % (sliver), at 40 %, failed attempt, uploaded, refused"));
            for (const SupportReplyFile& f : {waiting, start, forty, retry, done, refused})
                surface.add(new SupportFileRow(f, action, action, false));
            surface.caption(QStringLiteral("A long name, a right-to-left name, read-only"));
            surface.add(new SupportFileRow(longName, action, action, false));
            auto* rtl = new SupportFileRow(hebrew, action, action, false);
            rtl->setLayoutDirection(Qt::RightToLeft);
            surface.add(rtl);
            surface.add(new SupportFileRow(forty, action, action, true));
            surface.render(writer, QStringLiteral("file-rows"), state);
        }
        const auto viewerShot = [&](const QString& name, std::vector<SupportAttachment> pictures, int first,
                                    SupportPictureLoader loader, std::optional<QString> author) {
            QWidget holder;
            holder.resize(620, 520);
            auto* layout = new QVBoxLayout(&holder);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new SupportImageViewer(std::move(pictures), first, std::move(loader), [] {}, std::move(author)));
            holder.show();
            ShotSurface::settle();
            writer.widget(QStringLiteral("viewer"), name + QLatin1Char('-') + state, holder, 1.0);
        };
        const std::vector<SupportAttachment> three = {attachment(1), attachment(2), attachment(3)};
        viewerShot(QStringLiteral("picture"), three, 1,
                   [&](const SupportAttachment& a) -> std::optional<SupportPictureLoad> { return ready(a.id.endsWith('2') ? dusk : scene); },
                   QStringLiteral("Alex Morgan"));
        viewerShot(QStringLiteral("loading"), three, 0, [](const SupportAttachment&) -> std::optional<SupportPictureLoad> { return pending(); },
                   std::nullopt);
        viewerShot(QStringLiteral("failed"), three, 2, [](const SupportAttachment&) -> std::optional<SupportPictureLoad> { return failing(); },
                   QStringLiteral("IT team"));
        viewerShot(QStringLiteral("single"), {attachment(4)}, 0,
                   [&](const SupportAttachment&) -> std::optional<SupportPictureLoad> { return ready(scene); }, std::nullopt);
    }
}

// ---- the page -------------------------------------------------------------------------------------


namespace {

using namespace SupportPageFixture;

class PageBackdrop : public QWidget {
public:
    explicit PageBackdrop(QWidget* page) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ShellColors& shell = ShellColors::of(this);
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, shell.backdropTop);
        gradient.setColorAt(1, shell.backdropBottom);
        painter.fillRect(rect(), gradient);
    }
};

struct PageShot {
    SupportPageData data;
    std::optional<QString> open;
    std::optional<SupportTab> tab;
    std::function<void(SupportView&)> before;
    int height = 760;
};

void shootPage(ShotWriter& writer, const QString& screen, const QString& state, PageShot shot, const QString& scene) {
    Recorder recorder;
    SupportViewInputs in;
    in.data = std::move(shot.data);
    in.now = SupportPageFixture::now();
    in.callbacks = recorder.callbacks();
    in.callbacks.loadImage = [scene](const SupportAttachment&) { return ready(scene); };
    in.openTicket = shot.open;
    in.initialTab = shot.tab;
    auto* view = new SupportView(std::move(in));
    PageBackdrop backdrop(view);
    backdrop.resize(680, shot.height);
    backdrop.show();
    ShotSurface::settle();
    if (shot.before) shot.before(*view);
    ShotSurface::settle();
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && !dynamic_cast<QPlainTextEdit*>(focus)) focus->clearFocus();
    ShotSurface::settle();
    writer.widget(screen, state, backdrop, 1.0);
}

}  // namespace

SHELL_SHOTS_AREA("support-page") {
    QTemporaryDir dir;
    const QString scene = writeScene(dir, "scene.png", QColor(92, 150, 220), QColor(70, 140, 80));

    SupportTicket unread = ticket(1, QStringLiteral("VPN disconnects every few minutes while on calls"), SupportStatus::inProgress,
                                  {reply(1, QStringLiteral("Sam Rivera"), QStringLiteral("Could you send a screenshot of the error?"), 12)});
    SupportTicket resolved = ticket(2, QStringLiteral("Printer on floor 3 jams"), SupportStatus::resolved,
                                    {status(1, SupportStatus::resolved, QStringLiteral("Sam Rivera"), false, 60 * 30)});
    SupportTicket open = ticket(3, QStringLiteral("Request access to the finance share"));
    SupportTicket closed = ticket(4, QStringLiteral("Old laptop return"), SupportStatus::closed);

    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString state = QString::fromLatin1(variant.name);

        shootPage(writer, QStringLiteral("get-help"), QStringLiteral("empty-") + state, PageShot{data(), {}, {}, {}, 900}, scene);
        shootPage(writer, QStringLiteral("get-help"), QStringLiteral("errors-") + state,
                  PageShot{data(), {}, {}, [](SupportView& v) { v.state()._send(); }, 900}, scene);
        {
            SupportPageData d = data();
            d.newRequestFiles.push_back(file(QStringLiteral("error-dialog.png"), 1'200'000, 480'000, true, QStringLiteral("00000000000000a1")));
            auto refusedFile = file(QStringLiteral("holiday-video-with-a-rather-long-name-from-the-phone.webm"), 61'000'000, 0, false,
                                    QStringLiteral("00000000000000a2"));
            refusedFile->mime = SupportMime::webm;
            refusedFile->refusedWords = QStringLiteral("This video is larger than 50 MB.");
            d.newRequestFiles.push_back(refusedFile);
            shootPage(writer, QStringLiteral("get-help"), QStringLiteral("files-") + state,
                      PageShot{d, {}, {}, [](SupportView& v) {
                                   v.state().chooseCategory(SupportCategory::network);
                                   v.state().subjectArea()->editor()->setPlainText(QStringLiteral("VPN drops on calls"));
                                   v.state().descriptionArea()->editor()->setPlainText(
                                       QStringLiteral("Since this morning the VPN disconnects every few minutes while I am in a video call."));
                               },
                               1100},
                      scene);
        }
        {
            SupportPageData d = data({unread, resolved, open, closed});
            d.unread = {unread.id};
            d.offline = true;
            auto pending = std::make_shared<PendingSupport>();
            pending->draft = SupportDraft::compose(SupportCategory::software, QStringLiteral("Mail app crashes on start"), QStringLiteral("x"));
            pending->problem = problem(SupportProblemKind::invalid, QStringLiteral("The server refused this request."));
            d.pending.push_back(pending);
            auto waiting = std::make_shared<PendingSupport>();
            waiting->draft = SupportDraft::compose(SupportCategory::laptop, QStringLiteral("Battery swells"), QStringLiteral("x"));
            waiting->files.push_back(file(QStringLiteral("battery.jpg"), 2'100'000, 400'000, true, QStringLiteral("00000000000000b1")));
            d.pending.push_back(waiting);
            shootPage(writer, QStringLiteral("my-requests"), QStringLiteral("list-") + state, PageShot{d, {}, {}, {}, 760}, scene);
        }
        shootPage(writer, QStringLiteral("my-requests"), QStringLiteral("empty-") + state,
                  PageShot{data(), {}, SupportTab::myRequests, {}, 560}, scene);
        {
            SupportTicket thread = ticket(5, QStringLiteral("Screen flickers after the update"), SupportStatus::inProgress);
            SupportMessage files = reply(1, std::nullopt, std::nullopt, 0, {picture(1), picture(2, SupportMime::mp4)}, true);
            files.createdAt = thread.createdAt;
            thread.messages = {files, reply(2, QStringLiteral("Sam Rivera"), QStringLiteral("Thanks. Which display are you using? Does it happen on the built-in screen too?"), 90),
                               status(3, SupportStatus::inProgress, QStringLiteral("Sam Rivera"), false, 80),
                               reply(4, std::nullopt, QStringLiteral("Here is how it looks on my side."), 40, {picture(3), picture(4)}),
                               reply(5, std::nullopt, QStringLiteral("Only on the external one."), 30, {}, true)};
            thread.messagesTruncated = true;
            SupportPageData d = data({thread});
            auto outgoing = std::make_shared<SupportReplyItem>();
            outgoing->ticket = thread.id;
            outgoing->clientRef = QStringLiteral("ref-1");
            outgoing->body = QStringLiteral("Adding a video of it happening.");
            outgoing->submitted = true;
            outgoing->files.push_back(file(QStringLiteral("flicker.mp4"), 24'000'000, 9'600'000, true, QStringLiteral("00000000000000c1")));
            outgoing->files.back()->mime = SupportMime::mp4;
            d.outgoing[thread.id] = {outgoing};
            shootPage(writer, QStringLiteral("thread"), QStringLiteral("open-") + state, PageShot{d, thread.id, {}, {}, 1500}, scene);
            shootPage(writer, QStringLiteral("thread"), QStringLiteral("viewer-") + state,
                      PageShot{d, thread.id, {}, [thread](SupportView& v) { v.state()._view(thread.messages[3], thread.messages[3].attachments[1]); }, 700},
                      scene);
        }
        shootPage(writer, QStringLiteral("thread"), QStringLiteral("closed-") + state, PageShot{data({closed}), closed.id, {}, {}, 700}, scene);
        {
            // Built, then three hours on: the rows' times follow the clock.
            SupportTicket fresh = ticket(6, QStringLiteral("Keyboard repeats letters"));
            fresh.createdAt = at(1);
            fresh.updatedAt = at(1);
            SupportTicket answered = ticket(7, QStringLiteral("Wi-Fi drops in meeting room 2"), SupportStatus::inProgress,
                                            {reply(1, QStringLiteral("Sam Rivera"), QStringLiteral("On it."), 2)});
            shootPage(writer, QStringLiteral("my-requests"), QStringLiteral("three-hours-on-") + state,
                      PageShot{data({fresh, answered}), {}, SupportTab::myRequests,
                               [](SupportView& v) { v.setNow(SupportPageFixture::now().addSecs(3 * 3600)); }, 560},
                      scene);
        }
        {
            // A reply by an author whose name is right to left, and a file named right to left.
            SupportTicket thread = ticket(8, QStringLiteral("VPN certificate expired"), SupportStatus::inProgress,
                                          {reply(1, QString::fromUtf8("سارة الحربي"), QString::fromUtf8("تم تجديد الشهادة. Please try again."), 20),
                                           reply(2, std::nullopt, QStringLiteral("Still failing, screenshot attached."), 10, {picture(5)}, true)});
            SupportPageData d = data({thread});
            auto composer = std::make_shared<SupportReplyItem>();
            composer->ticket = thread.id;
            composer->files.push_back(file(QString::fromUtf8("لقطة-الشاشة-الخطأ.png"), 830'000, 300'000, true, QStringLiteral("00000000000000d1")));
            d.composers[thread.id] = composer;
            shootPage(writer, QStringLiteral("thread"), QStringLiteral("right-to-left-author-and-file-") + state,
                      PageShot{d, thread.id, {}, {}, 1100}, scene);
        }
        {
            AppearanceState large = variant.state;
            large.textScale = 1.6;
            writer.setAppearance(large);
            shootPage(writer, QStringLiteral("get-help"), QStringLiteral("text-scale-1.6-") + state, PageShot{data(), {}, {}, {}, 1100}, scene);
            writer.setAppearance(variant.state);
        }
    }
}
