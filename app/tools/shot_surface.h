#pragma once
// A plain column of widgets on the theme's ground, pictured at a fixed width and the height its
// content asks for there.

#include <QApplication>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>
#include <chrono>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

class ShotSurface : public QWidget {
public:
    enum class Ground { background, surface };

    explicit ShotSurface(int width, Ground ground = Ground::surface) : width_(width), ground_(ground) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 16);
        layout->setSpacing(8);
        setFixedWidth(width);
    }
    void add(QWidget* widget) { static_cast<QVBoxLayout*>(layout())->addWidget(widget); }
    void caption(const QString& text) {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        add(new ItsmTextLabel(text, theme->typography->caption, theme->colors->textSecondary));
    }
    void render(ShotWriter& writer, const QString& screen, const QString& state) {
        show();
        settle();
        resize(width_, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width_) : sizeHint().height());
        layout()->activate();
        settle();
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        settle();
        writer.widget(screen, state, *this, 2.0);
        hide();
    }
    // Animations run to their end and work handed to the pool lands.
    static void settle() {
        using namespace std::chrono_literals;
        for (int step = 0; step < 20; ++step) {
            ItsmAnimationClock::advance(100ms);
            QApplication::processEvents();
            QThreadPool::globalInstance()->waitForDone(200);
        }
        QApplication::processEvents();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter(this).fillRect(rect(), ground_ == Ground::background ? theme->colors->background : theme->colors->surface);
    }

private:
    int width_;
    Ground ground_;
};
