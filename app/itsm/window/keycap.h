#pragma once
// One key of a hotkey drawn as a small cap, and a row of them for a hint's key caps.

#include <QStringList>
#include <QWidget>

class Keycap : public QWidget {
public:
    static constexpr int kMinWidth = 22;
    static constexpr int kMinHeight = 20;
    static constexpr int kPadding = 6;  // left and right of the label

    explicit Keycap(QString label, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString label_;
};

// The caps side by side, 4 apart; spoken as one label.
class KeycapRow : public QWidget {
public:
    static constexpr int kGap = 4;
    KeycapRow(const QStringList& keycaps, const QString& spoken, QWidget* parent = nullptr);
    QList<Keycap*> caps() const;
};
