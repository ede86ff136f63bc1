// shell-shots <folder> [area...]: writes every registered area's pictures (or only the named
// areas) below <folder> and exits non-zero when a picture could not be written.

#include "app/tools/shell_shots.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <map>
#include <memory>

#include "app/assets/brand_drawing.h"
#include "app/shell/app/varn_brand.h"

namespace {

std::map<QString, ShotArea>& areas() {
    static std::map<QString, ShotArea> registered;
    return registered;
}

FakeAppearance& programAppearance() {
    static FakeAppearance appearance;
    return appearance;
}

}  // namespace

ShotAreaRegistration::ShotAreaRegistration(const char* name, ShotArea area) {
    areas().emplace(QString::fromUtf8(name), std::move(area));
}

const std::vector<ShotVariant>& shotVariants() {
    static const std::vector<ShotVariant> variants{
        {"light", AppearanceState{}},
        {"dark", AppearanceState{.dark = true}},
        {"high-contrast", AppearanceState{.highContrast = true}},
    };
    return variants;
}

ShotWriter::ShotWriter(QString folder, QString area) : folder_(std::move(folder)), area_(std::move(area)) {}

QString ShotWriter::pathFor(const QString& screen, const QString& state) const {
    return QDir(folder_).filePath(area_ + u'/' + screen + u'-' + state + QStringLiteral(".png"));
}

void ShotWriter::setAppearance(std::optional<AppearanceState> state) { programAppearance().set(state); }

bool ShotWriter::image(const QString& screen, const QString& state, const QImage& picture) {
    const QString path = pathFor(screen, state);
    const bool ok = !picture.isNull() && QDir().mkpath(QFileInfo(path).absolutePath()) && picture.save(path, "PNG");
    if (ok) {
        ++written_;
    } else {
        ++failed_;
        std::fprintf(stderr, "shell-shots: %s was not written\n", qPrintable(path));
    }
    return ok;
}

bool ShotWriter::painted(const QString& screen, const QString& state, QSize logicalSize, qreal devicePixelRatio,
                         const std::function<void(QPainter&)>& paint) {
    QImage picture(logicalSize * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paint(painter);
    }
    return image(screen, state, picture);
}

bool ShotWriter::widget(const QString& screen, const QString& state, QWidget& widget, qreal devicePixelRatio) {
    widget.ensurePolished();
    if (widget.layout() != nullptr) widget.layout()->activate();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) widget.resize(widget.sizeHint());
    QImage picture(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    widget.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return image(screen, state, picture);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: shell-shots <folder> [area...]\nareas:");
        for (const auto& [name, area] : areas()) std::fprintf(stderr, " %s", qPrintable(name));
        std::fprintf(stderr, "\n");
        return 2;
    }
    const QString folder = arguments.at(1);
    const QStringList only = arguments.mid(2);
    for (const QString& name : only) {
        if (areas().count(name) == 0) {
            std::fprintf(stderr, "shell-shots: no area \"%s\"\n", qPrintable(name));
            return 2;
        }
    }

    Appearance::install(&programAppearance());
    // No bundle here: the brand marks are drawn in memory as the build draws the bundle's.
    std::map<int, QImage> marks;
    for (const int size : VarnBrand::kMarkSizes) marks.emplace(size, brandMark(size));
    VarnBrand::_set(brandMark(256), std::move(marks));
    int written = 0;
    int failed = 0;
    for (const auto& [name, area] : areas()) {
        if (!only.isEmpty() && !only.contains(name)) continue;
        ShotWriter writer(folder, name);
        writer.setAppearance(AppearanceState{});
        try {
            area(writer);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "shell-shots: area %s failed: %s\n", qPrintable(name), error.what());
            ++failed;
        }
        written += writer.written();
        failed += writer.failed();
    }
    Appearance::install(nullptr);
    std::printf("shell-shots: %d pictures in %s\n", written, qPrintable(QDir(folder).absolutePath()));
    return failed == 0 ? 0 : 1;
}
