#include "app/config/itsm_config.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

#include "app/config/config_manager.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"

namespace {

using Json = nlohmann::json;

struct ConfigHooks {
    ItsmConfig::SettingsSource source;
    ItsmConfig::WarningSink sink;
    QSet<QString> warned;
};

ConfigHooks& hooks() {
    static ConfigHooks state;
    return state;
}

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The names the warnings give to a decoded value's kind.
QString typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return QStringLiteral("Null");
        case Json::value_t::boolean: return QStringLiteral("bool");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return QStringLiteral("int");
        case Json::value_t::number_float: return QStringLiteral("double");
        case Json::value_t::string: return QStringLiteral("String");
        case Json::value_t::array: return QStringLiteral("List");
        case Json::value_t::object: return QStringLiteral("Map");
        case Json::value_t::binary:
        case Json::value_t::discarded: break;
    }
    return QStringLiteral("Object");
}

bool isJsonInteger(const Json& value) { return value.is_number_integer(); }  // unsigned included

// An integer literal as written; one above the signed range stays unsigned, never wrapped.
QString integerText(const Json& value) {
    return value.is_number_unsigned() ? QString::number(value.get<std::uint64_t>()) : QString::number(value.get<std::int64_t>());
}

bool fitsSigned(const Json& value) {
    return !value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool acceptableRoute(const std::string& path) {
    const std::string_view prefix = "/zephapp";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t i = prefix.size();
    const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    while (i < path.size()) {
        if (path[i] != '/') return false;
        ++i;
        if (i >= path.size() || !lowerOrDigit(path[i])) return false;
        while (i < path.size() && (lowerOrDigit(path[i]) || path[i] == '_' || path[i] == '-')) ++i;
    }
    return true;
}

// Hands `text` to the sink unless `key` was warned about before in this process.
void deliverOnce(const QString& key, const QString& text) {
    ConfigHooks& state = hooks();
    if (state.warned.contains(key)) return;
    state.warned.insert(key);
    if (state.sink) {
        state.sink(text);
    } else {
        AppLogger::instance().logWarning(text);
    }
}

}  // namespace

void ItsmConfig::setSettingsSource(SettingsSource source) { hooks().source = std::move(source); }
void ItsmConfig::setWarningSink(WarningSink sink) { hooks().sink = std::move(sink); }
void ItsmConfig::resetWarnedKeys() { hooks().warned.clear(); }

void ItsmConfig::_warn(const QString& key, const QString& detail) {
    deliverOnce(key, QStringLiteral("ItsmConfig: itsm.") + key + u' ' + detail);
}

std::optional<nlohmann::json> ItsmConfig::_lookup(std::string_view path) {
    std::optional<Json> settings;
    try {
        settings = hooks().source ? hooks().source() : ConfigManager::get();
    } catch (const std::exception& error) {
        _warn(QString(), QStringLiteral("not read: ") + errorTypeName(error) + QStringLiteral("; using the built-in values"));
        return std::nullopt;
    } catch (...) {
        _warn(QString(), QStringLiteral("not read: unknown error; using the built-in values"));
        return std::nullopt;
    }
    if (!settings || settings->is_null()) return std::nullopt;

    const Json* current = &*settings;
    QString walked;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = path.find('.', start);
        const std::string_view segment = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!current->is_object()) {
            _warn(walked, QStringLiteral("is not an object (") + typeName(*current) + QStringLiteral("); using the built-in values"));
            return std::nullopt;
        }
        const auto found = current->find(std::string(segment));
        if (found == current->end() || found->is_null()) return std::nullopt;
        current = &*found;
        if (dot == std::string_view::npos) return *current;
        if (!walked.isEmpty()) walked += u'.';
        walked += fromView(segment);
        start = dot + 1;
    }
}

std::int64_t ItsmConfig::value(ItsmKey key) {
    const ItsmKeyRow& row = itsmKeyRow(key);
    const std::optional<Json> found = _lookup(row.path);
    if (!found) return row.defaultValue;
    const QString path = fromView(row.path);
    if (!isJsonInteger(*found)) {
        _warn(path, QStringLiteral("is not a whole number (%1); using %2").arg(typeName(*found)).arg(row.defaultValue));
        return row.defaultValue;
    }
    const bool aboveMax = !fitsSigned(*found) || found->get<std::int64_t>() > row.max;
    if (aboveMax && row.hardCap) {
        _warn(path, QStringLiteral("(%1) is above the built-in limit; using %2").arg(integerText(*found)).arg(row.max));
        return row.max;
    }
    if (!aboveMax && found->get<std::int64_t>() >= row.min) return found->get<std::int64_t>();
    _warn(path, QStringLiteral("(%1) is outside %2-%3; using %4")
                    .arg(integerText(*found))
                    .arg(row.min)
                    .arg(row.max)
                    .arg(row.defaultValue));
    return row.defaultValue;
}

std::vector<std::int64_t> ItsmConfig::ladder(ItsmLadder ladder) {
    const ItsmLadderRow& row = kItsmLadders[static_cast<std::size_t>(ladder)];
    const std::vector<std::int64_t> builtIn(row.builtIn.begin(), row.builtIn.begin() + static_cast<std::ptrdiff_t>(row.builtInCount));
    const std::optional<Json> found = _lookup(row.path);
    if (!found) return builtIn;
    const auto element = [&row](const Json& item) {
        return isJsonInteger(item) && fitsSigned(item) && item.get<std::int64_t>() >= row.min && item.get<std::int64_t>() <= row.max;
    };
    if (found->is_array() && !found->empty() && found->size() <= kMaxLadderLength &&
        std::all_of(found->begin(), found->end(), element)) {
        std::vector<std::int64_t> values;
        values.reserve(found->size());
        for (const Json& item : *found) values.push_back(item.get<std::int64_t>());
        return values;
    }
    _warn(fromView(row.path), QStringLiteral("is not a list of %1-%2; using the built-in list").arg(row.min).arg(row.max));
    return builtIn;
}

std::vector<std::chrono::milliseconds> ItsmConfig::_waits(ItsmLadder ladder, bool milliseconds) {
    std::vector<std::chrono::milliseconds> waits;
    for (const std::int64_t step : ItsmConfig::ladder(ladder)) {
        waits.push_back(milliseconds ? std::chrono::milliseconds(step) : std::chrono::seconds(step));
    }
    return waits;
}

QString ItsmConfig::route(ItsmRoute route) {
    const ItsmRouteRow& row = kItsmRoutes[static_cast<std::size_t>(route)];
    const QString builtIn = fromView(row.builtInPath);
    const std::optional<Json> found = _lookup(row.key);
    if (!found) return builtIn;
    if (found->is_string()) {
        const auto& path = found->get_ref<const std::string&>();
        const bool takenByAnother = std::any_of(kItsmRoutes.begin(), kItsmRoutes.end(), [&](const ItsmRouteRow& other) {
            return other.route != route && other.builtInPath == path;
        });
        if (acceptableRoute(path) && !takenByAnother) return QString::fromStdString(path);
    }
    _warn(fromView(row.key), QStringLiteral("is not an acceptable path; using ") + builtIn);
    return builtIn;
}

int ItsmConfig::safeBackendPort(int port) {
    if (port >= 1 && port <= 65535) return port;
    deliverOnce(QStringLiteral("backend_server.port"),
                QStringLiteral("ItsmConfig: backend_server.port (%1) is not a port; using %2").arg(port).arg(kDefaultBackendPort));
    return kDefaultBackendPort;
}
