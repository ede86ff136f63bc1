#pragma once
// The notice card's queue views: "1 of 3" with dots at the top, "2 more waiting" at the bottom
// and the titles that come next. They only draw the numbers the card gives them.

#include <QStringList>
#include <QWidget>

class ItsmIconButton;
class ItsmTextLabel;

class QueueIndicator : public QWidget {
public:
    QueueIndicator(int position, int count, QWidget* parent = nullptr);

    static constexpr int kMaxDots = 7;
    bool showsDots() const { return count_ <= kMaxDots; }
    int dotCount() const { return showsDots() ? count_ : 0; }
    // The dots' rectangles in this widget (hidden from assistive technology: they are painted).
    std::vector<QRectF> dotRects() const;
    ItsmTextLabel* label() const { return label_; }
    ItsmIconButton* previous() const { return previous_; }
    ItsmIconButton* next() const { return next_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int position_;
    int count_;
    ItsmTextLabel* label_ = nullptr;
    ItsmIconButton* previous_ = nullptr;
    ItsmIconButton* next_ = nullptr;
};

class QueueWaitingNote : public QWidget {
public:
    explicit QueueWaitingNote(int count, QWidget* parent = nullptr);
    static QString textFor(int count);
    ItsmTextLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ItsmTextLabel* label_ = nullptr;
};

class QueueUpNext : public QWidget {
public:
    explicit QueueUpNext(const QStringList& titles, QWidget* parent = nullptr);
    static QString textFor(const QStringList& titles);
    ItsmTextLabel* label() const { return label_; }

private:
    ItsmTextLabel* label_ = nullptr;
};
