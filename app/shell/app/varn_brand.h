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
    static bool hasMark(int size);
    static bool hasDefault();
    // Forgets every image (tests).
    static void _reset();

private:
    static std::optional<QImage>& defaultImage();
    static std::map<int, QImage>& marks();
};
