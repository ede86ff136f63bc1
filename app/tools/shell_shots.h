#pragma once
// shell-shots: renders the app's screens and their states offscreen into PNG files named
// "<folder>/<area>/<screen>-<state>.png", for people to look at. Each area registers itself in
// its own file with SHELL_SHOTS_AREA and writes its pictures through the `ShotWriter` it gets.

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/platform/macos/appearance.h"

class QPainter;
class QWidget;

class ShotWriter {
public:
    ShotWriter(QString folder, QString area);

    // Renders `widget` at its present size (its size hint when it has none) at `devicePixelRatio`.
    bool widget(const QString& screen, const QString& state, QWidget& widget, qreal devicePixelRatio = 1.0);
    // Paints a `logicalSize` picture at `devicePixelRatio`; `paint` draws in logical pixels.
    bool painted(const QString& screen, const QString& state, QSize logicalSize, qreal devicePixelRatio,
                 const std::function<void(QPainter&)>& paint);
    bool image(const QString& screen, const QString& state, const QImage& image);

    // The platform appearance the next pictures are drawn under (the fake the program installs).
    void setAppearance(std::optional<AppearanceState> state);

    int written() const { return written_; }
    int failed() const { return failed_; }
    QString pathFor(const QString& screen, const QString& state) const;

private:
    QString folder_;
    QString area_;
    int written_ = 0;
    int failed_ = 0;
};

// The three appearances every area draws, with their state names ("light", "dark", "high-contrast").
struct ShotVariant {
    const char* name;
    AppearanceState state;
};
const std::vector<ShotVariant>& shotVariants();

using ShotArea = std::function<void(ShotWriter&)>;

// Registers an area at program start (used through SHELL_SHOTS_AREA).
struct ShotAreaRegistration {
    ShotAreaRegistration(const char* name, ShotArea area);
};

#define SHELL_SHOTS_CONCAT_INNER(a, b) a##b
#define SHELL_SHOTS_CONCAT(a, b) SHELL_SHOTS_CONCAT_INNER(a, b)
// SHELL_SHOTS_AREA("theme") { ...writer... }
#define SHELL_SHOTS_AREA(name)                                                                        \
    static void SHELL_SHOTS_CONCAT(shellShotsArea_, __LINE__)(ShotWriter & writer);                   \
    static const ShotAreaRegistration SHELL_SHOTS_CONCAT(shellShotsRegistration_, __LINE__)(          \
        name, &SHELL_SHOTS_CONCAT(shellShotsArea_, __LINE__));                                        \
    static void SHELL_SHOTS_CONCAT(shellShotsArea_, __LINE__)(ShotWriter & writer)
