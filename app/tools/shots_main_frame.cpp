// The "main-frame" area: the main window's frame around the inbox page at 620 × 660, with a
// long title, the close button hovered, and under software rendering (hard corners); in every
// variant.

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/main_frame.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/start/rendering_probe.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

// The desktop behind the window, so the rounded corners show.
class Desk : public QWidget {
public:
    explicit Desk(QWidget* window) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->addWidget(window);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x7a, 0x86, 0x99)); }
};

void shoot(ShotWriter& writer, const QString& screen, const QString& state, const QString& title, bool hoverClose) {
    MessageCenterInputs in;
    in.model = InboxFixture::headline();
    in.now = InboxFixture::now();
    in.format = InboxFixture::format();
    in.organisation = QStringLiteral("Northwind");
    in.width = 620;
    auto* frame = new MicaWindow(title, new MessageCenter(in), [] {}, [] {});
    Desk desk(frame);
    desk.resize(620 + 24, 660 + 24);
    desk.show();
    QApplication::processEvents();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (hoverClose) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(frame->closeButton(), &enter);
    }
    for (int i = 0; i < 3; ++i) {
        ItsmAnimationClock::advance(1s);
        QApplication::processEvents();
    }
    writer.widget(screen, state, desk, 1.0);
}

}  // namespace

SHELL_SHOTS_AREA("main-frame") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        const QString state = QString::fromLatin1(variant.name);
        writer.setAppearance(variant.state);
        shoot(writer, QStringLiteral("inbox"), state, QStringLiteral("Inbox"), false);
        shoot(writer, QStringLiteral("long-title-close-hovered"), state,
              QStringLiteral("Inbox of a very long organisation name that does not fit into the title bar at all"), true);
        softwareRenderingFlags().setAll(true);
        shoot(writer, QStringLiteral("software"), state, QStringLiteral("Inbox"), true);
        softwareRenderingFlags().setAll(false);
    }
    ItsmAnimationClock::setManual(false);
}
