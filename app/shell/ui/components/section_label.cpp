#include "app/shell/ui/components/section_label.h"

#include <QHBoxLayout>

#include "app/shell/ui/components/marks.h"
#include "app/shell/ui/components/shell_label.h"

ShellSectionLabel::ShellSectionLabel(QString text, bool exampleTag, int indent, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(indent, 0, 0, 0);
    row->setSpacing(8);
    label_ = new ShellLabel(std::move(text), [](const ItsmTheme& theme) { return shellSectionStyle(theme); },
                            ShellLabel::secondary());
    label_->setHeading(true);
    label_->setWrap(false);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    if (exampleTag) {
        tag_ = new ExampleTag;
        row->addWidget(tag_, 0, Qt::AlignVCenter);
    }
    row->addStretch();
}
