#pragma once
// The brand marks of the tray and the cards, decoded once from the bundle's assets: a default
// image and one mark for each of the sizes 16, 24, 32 and 48.

#include <QImage>

#include <array>
#include <map>
#include <optional>

class VarnBrand {
public:
    static constexpr std::array<int, 4> kMarkSizes{16, 24, 32, 48};

    // Decodes what is not loaded yet; a mark that fails is reported and stays absent.
    static void load();
    // The mark of that size, else the default image; a null image when neither loaded.
    static QImage imageFor(int size);
    // For drawing `pixels` device pixels wide: the first loaded mark of 16, 24, 32, 48 with
    // pixels - 0.5 <= its size, else the default image (null when that failed to load).
    static QImage imageForPixels(double pixels);
    static bool hasMark(int size);
    static bool hasDefault();
    // Forgets every image (tests).
    static void _reset();
    // Holds these images as if loaded (tests).
    static void _set(std::optional<QImage> defaultImage, std::map<int, QImage> marks);

private:
    static std::optional<QImage>& defaultImage();
    static std::map<int, QImage>& marks();
};
