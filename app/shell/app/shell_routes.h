#pragma once
// The shell's page registry: named builders of the pages other parts of the app contribute to the
// shell window ("support", "protection/<feature>"). The shell view looks a page up by its route
// name when it draws that surface; a route nobody registered shows an empty page.
//
// Touched only from the UI event loop.

#include <QString>

#include <functional>
#include <optional>

#include "app/shell/data/protection_words.h"

class QWidget;

class ShellRoutes {
public:
    // Builds a route's page for the current shell data: a new widget under `parent` (which may be
    // empty; the shell view takes the page into its layout), or nothing when there is no page now.
    using Builder = std::function<QWidget*(QWidget* parent, const ShellPageContext& context)>;

    // "protection/<feature>", for example "protection/deviceControl".
    static QString protection(ProtectionFeature feature);

    // Stores `builder` under `name`, replacing an earlier one, and returns it. (`register` itself
    // is a reserved word.)
    static Builder register_(const QString& name, Builder builder);
    // The builder stored under `name`, or nothing.
    static std::optional<Builder> of(const QString& name);
    // Builds the page of `name`: nothing when no builder is stored or it builds nothing.
    static QWidget* build(const QString& name, QWidget* parent, const ShellPageContext& context);
};
