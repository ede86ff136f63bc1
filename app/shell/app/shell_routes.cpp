#include "app/shell/app/shell_routes.h"

#include <map>

namespace {

// Lives for the whole process: the plug-in that registers pages is owned by a static that is
// destroyed at exit, and it takes its routes back then, after later statics are gone.
std::map<QString, ShellRoutes::Builder>& routes() {
    static auto* registry = new std::map<QString, ShellRoutes::Builder>;
    return *registry;
}

}  // namespace

QString ShellRoutes::protection(ProtectionFeature feature) { return QStringLiteral("protection/") + valueName(feature); }

ShellRoutes::Builder ShellRoutes::register_(const QString& name, Builder builder) {
    routes()[name] = builder;
    return builder;
}

std::optional<ShellRoutes::Builder> ShellRoutes::of(const QString& name) {
    const auto found = routes().find(name);
    if (found == routes().end() || !found->second) return std::nullopt;
    return found->second;
}

QWidget* ShellRoutes::build(const QString& name, QWidget* parent, const ShellPageContext& context) {
    const std::optional<Builder> builder = of(name);
    return builder ? (*builder)(parent, context) : nullptr;
}
