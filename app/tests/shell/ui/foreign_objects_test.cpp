// Our accessibility factories are asked about every object in the process; an object of a
// library built without run-time type information must pass them untouched.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include "app/itsm/ui/components/labelled_node.h"
#include "app/itsm/ui/foundation/markdown.h"
#include "app/shell/ui/components/main_frame.h"
#include "app/shell/ui/components/shell_chip.h"

// Owned by `parent`, whose destructor (Qt's) deletes it: our code never calls into it.
QWidget* makeWidgetWithoutTypeInfo(QWidget* parent);

namespace {

TEST(AccessibilityFactories, PassOverObjectsWithoutTypeInformation) {
    // Building one of each installs their factories.
    const LabelledNode node(QStringLiteral("Label"));
    const ItsmMarkdown markdown(QStringLiteral("Text"));
    const ShellChip chip(QStringLiteral("Chip"), ShellChipTone::neutral);
    const CaptionButton close(QStringLiteral("Close"), [] {});

    QWidget holder;
    QWidget* foreign = makeWidgetWithoutTypeInfo(&holder);
    QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(foreign);
    ASSERT_NE(plain, nullptr);  // Qt's own node for a plain widget
    EXPECT_EQ(plain->role(), QAccessible::Client);
}

}  // namespace
