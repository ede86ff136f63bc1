#pragma once
// A container that assistive technology reads as one node with its own label, its visible
// content hidden from it (the label already says it). A live node announces each new label.

#include <QString>
#include <QWidget>

class LabelledNode : public QWidget {
public:
    explicit LabelledNode(QString label, bool live = false, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QString label() const { return label_; }
    bool live() const { return live_; }

private:
    QString label_;
    bool live_;
};
