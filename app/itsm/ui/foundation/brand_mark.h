#pragma once
// The maker's mark from the pre-rendered images, picked by the device pixel size. Painted
// only; not in the accessibility tree's reading (no name, no role).

#include <QImage>
#include <QWidget>

class VarnBrandMark : public QWidget {
public:
    explicit VarnBrandMark(int size, QWidget* parent = nullptr);
    // The image drawn at the present device pixel ratio (null: nothing is drawn).
    QImage image() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
};

// The mark as the shell and the trust footer name it.
class VarnMark : public VarnBrandMark {
public:
    explicit VarnMark(int size, QWidget* parent = nullptr) : VarnBrandMark(size, parent) {}
};
