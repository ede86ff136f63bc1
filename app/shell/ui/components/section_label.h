#pragma once
// A list section's label in the section style at a left indent, with an optional example tag
// after it; announced as a heading.

#include <QWidget>

class ShellLabel;
class ExampleTag;

class ShellSectionLabel : public QWidget {
public:
    ShellSectionLabel(QString text, bool exampleTag = false, int indent = 0, QWidget* parent = nullptr);
    ShellLabel* label() const { return label_; }
    ExampleTag* tag() const { return tag_; }

private:
    ShellLabel* label_;
    ExampleTag* tag_ = nullptr;
};
