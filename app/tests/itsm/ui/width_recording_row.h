#pragma once
// A test row whose height follows its width; it keeps every width a layout measured it at, so a
// test can tell a part was never laid out at a width it is not shown at.

#include <QSizePolicy>
#include <QWidget>

#include <algorithm>
#include <vector>

class WidthRecordingRow : public QWidget {
public:
    explicit WidthRecordingRow(std::vector<int>* widths) : widths_(widths) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QSize sizeHint() const override { return {200, 20}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        widths_->push_back(width);
        return 4000 / std::max(1, width);
    }

private:
    std::vector<int>* widths_;
};
