/*
 * Keeps the decoded images in two function-local statics, made on first use and filled by
 * `load()`. Lookups only read what is held and never decode, so before `load()` they return a null
 * image.
 */
#include "app/shell/app/varn_brand.h"

#include "app/constants/app_paths.h"
#include "app/itsm/itsm_warn.h"
#include "app/service/app_error.h"
#include "app/service/stack_trace.h"

namespace {

// The decoded image, or nothing after its failure was reported.
std::optional<QImage> decode(const std::string& relativePath) {
    const QString place = app_paths::asset(relativePath);
    QImage image;
    if (image.load(place)) return image;
    reportFailure(QStringLiteral("VarnBrand: image %1 not loaded").arg(QString::fromStdString(relativePath)),
                  AppError::fileSystem(QStringLiteral("cannot decode the image"), place), StackTrace::here());
    return std::nullopt;
}

}  // namespace

std::optional<QImage>& VarnBrand::defaultImage() {
    static std::optional<QImage> image;
    return image;
}

std::map<int, QImage>& VarnBrand::marks() {
    static std::map<int, QImage> loaded;
    return loaded;
}

void VarnBrand::load() {
    if (!defaultImage()) defaultImage() = decode("assets/icon/icon.png");
    for (const int size : kMarkSizes) {
        // Sizes already held are skipped, so a second `load()` retries only those that failed.
        if (marks().count(size) != 0) continue;
        if (auto mark = decode("assets/icon/mark/varn_mark_" + std::to_string(size) + ".png")) marks().emplace(size, *mark);
    }
}

QImage VarnBrand::imageFor(int size) {
    if (const auto found = marks().find(size); found != marks().end()) return found->second;
    return defaultImage().value_or(QImage());
}

QImage VarnBrand::imageForPixels(double pixels) {
    for (const int size : kMarkSizes) {
        // The half pixel absorbs rounding: 24.4 gives 23.9 and takes the 24 mark, while 24.6 gives
        // 24.1 and moves on to 32. If 32 is absent, 48 is tried; above 48.5 only the default image
        // is left.
        if (pixels - 0.5 > size) continue;
        if (const auto found = marks().find(size); found != marks().end()) return found->second;
    }
    return defaultImage().value_or(QImage());
}

bool VarnBrand::hasMark(int size) { return marks().count(size) != 0; }
bool VarnBrand::hasDefault() { return defaultImage().has_value(); }

void VarnBrand::_reset() {
    defaultImage().reset();
    marks().clear();
}

void VarnBrand::_set(std::optional<QImage> defaultImage, std::map<int, QImage> marks) {
    VarnBrand::defaultImage() = std::move(defaultImage);
    VarnBrand::marks() = std::move(marks);
}
