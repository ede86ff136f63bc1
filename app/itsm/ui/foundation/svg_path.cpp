#include "app/itsm/ui/foundation/svg_path.h"

#include <QLineF>
#include <QPointF>

#include <cmath>
#include <numbers>
#include <optional>

namespace {

bool isSeparator(QChar c) { return c == u' ' || c == u',' || c == u'\t' || c == u'\n' || c == u'\r'; }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// One arc from the SVG endpoint form, drawn as cubic segments of at most 90 degrees.
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
           QPointF to) {
    if (from == to) return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = rotationDegrees * std::numbers::pi / 180.0;
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    // Radii too small to reach the end point are scaled up until they just do.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        const double scale = std::sqrt(lambda);
        rx *= scale;
        ry *= scale;
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    double factor = denominator == 0 ? 0 : std::sqrt(std::max(0.0, numerator / denominator));
    if (largeArc == sweep) factor = -factor;
    const double cx1 = factor * rx * y1 / ry;
    const double cy1 = -factor * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;
    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;

    const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    const auto pointAt = [&](double t) {
        const double x = rx * std::cos(t);
        const double y = ry * std::sin(t);
        return QPointF(cosPhi * x - sinPhi * y + cx, sinPhi * x + cosPhi * y + cy);
    };
    const auto derivativeAt = [&](double t) {
        const double x = -rx * std::sin(t);
        const double y = ry * std::cos(t);
        return QPointF(cosPhi * x - sinPhi * y, sinPhi * x + cosPhi * y);
    };
    double t = theta1;
    for (int i = 0; i < segments; ++i) {
        const double next = t + step;
        const QPointF start = pointAt(t);
        const QPointF end = i + 1 == segments ? to : pointAt(next);
        path.cubicTo(start + k * derivativeAt(t), end - k * derivativeAt(next), end);
        t = next;
    }
}

}  // namespace

void _PathTokens::_skip() {
    while (position_ < text_.size() && isSeparator(text_.at(position_))) ++position_;
}

bool _PathTokens::atNumber() const {
    if (atEnd()) return false;
    const QChar c = text_.at(position_);
    return isDigit(c) || c == u'+' || c == u'-' || c == u'.';
}

char16_t _PathTokens::command() {
    _skip();
    if (atEnd()) return 0;
    const QChar c = text_.at(position_);
    if (!isAsciiLetter(c)) return 0;
    ++position_;
    return c.unicode();
}

double _PathTokens::number() {
    _skip();
    qsizetype at = position_;
    const qsizetype size = text_.size();
    if (at < size && (text_.at(at) == u'+' || text_.at(at) == u'-')) ++at;
    const qsizetype integerStart = at;
    while (at < size && isDigit(text_.at(at))) ++at;
    const bool integerDigits = at > integerStart;
    bool fractionDigits = false;
    if (at < size && text_.at(at) == u'.') {
        const qsizetype fractionStart = at + 1;
        qsizetype f = fractionStart;
        while (f < size && isDigit(text_.at(f))) ++f;
        fractionDigits = f > fractionStart;
        // "5." is a number; "." alone is not.
        if (integerDigits || fractionDigits) at = f;
    }
    if (!integerDigits && !fractionDigits) {
        error_ = true;
        return 0;
    }
    if (at < size && (text_.at(at) == u'e' || text_.at(at) == u'E')) {
        qsizetype e = at + 1;
        if (e < size && (text_.at(e) == u'+' || text_.at(e) == u'-')) ++e;
        const qsizetype exponentStart = e;
        while (e < size && isDigit(text_.at(e))) ++e;
        if (e > exponentStart) at = e;
    }
    bool ok = false;
    const double value = QStringView(text_).mid(position_, at - position_).toDouble(&ok);
    position_ = at;
    if (!ok || !std::isfinite(value)) {
        error_ = true;
        return 0;
    }
    return value;
}

bool _PathTokens::flag() {
    _skip();
    if (atEnd() || (text_.at(position_) != u'0' && text_.at(position_) != u'1')) {
        error_ = true;
        return false;
    }
    return text_.at(position_++) == u'1';
}

QPainterPath parseSvgPath(const QString& data) {
    QPainterPath path;
    _PathTokens tokens(data);
    QPointF current(0, 0);
    QPointF subpathStart(0, 0);
    char16_t previous = 0;
    std::optional<QPointF> control;

    for (;;) {
        char16_t command = tokens.command();
        if (command == 0) {
            tokens._skip();
            if (tokens.atEnd() || !tokens.atNumber()) break;
            if (previous == 0 || previous == u'Z' || previous == u'z') break;
            command = previous == u'M' ? u'L' : previous == u'm' ? u'l' : previous;
        }
        const bool relative = command >= u'a' && command <= u'z';
        const char16_t upper = relative ? static_cast<char16_t>(command - (u'a' - u'A')) : command;
        const QPointF origin = relative ? current : QPointF(0, 0);
        const auto point = [&] {
            const double x = tokens.number();
            const double y = tokens.number();
            return origin + QPointF(x, y);
        };
        const auto reflected = [&](std::initializer_list<char16_t> after) {
            for (const char16_t letter : after)
                if (previous == letter && control) return 2 * current - *control;
            return current;
        };
        std::optional<QPointF> nextControl;
        switch (upper) {
            case u'M': {
                current = point();
                subpathStart = current;
                path.moveTo(current);
                break;
            }
            case u'L': {
                current = point();
                path.lineTo(current);
                break;
            }
            case u'H': {
                const double x = tokens.number() + (relative ? current.x() : 0);
                current = QPointF(x, current.y());
                path.lineTo(current);
                break;
            }
            case u'V': {
                const double y = tokens.number() + (relative ? current.y() : 0);
                current = QPointF(current.x(), y);
                path.lineTo(current);
                break;
            }
            case u'C': {
                const QPointF c1 = point();
                const QPointF c2 = point();
                const QPointF end = point();
                path.cubicTo(c1, c2, end);
                nextControl = c2;
                current = end;
                break;
            }
            case u'S': {
                const QPointF c1 = reflected({u'C', u'c', u'S', u's'});
                const QPointF c2 = point();
                const QPointF end = point();
                path.cubicTo(c1, c2, end);
                nextControl = c2;
                current = end;
                break;
            }
            case u'Q': {
                const QPointF c = point();
                const QPointF end = point();
                path.quadTo(c, end);
                nextControl = c;
                current = end;
                break;
            }
            case u'T': {
                const QPointF c = reflected({u'Q', u'q', u'T', u't'});
                const QPointF end = point();
                path.quadTo(c, end);
                nextControl = c;
                current = end;
                break;
            }
            case u'A': {
                const double rx = tokens.number();
                const double ry = tokens.number();
                const double rotation = tokens.number();
                const bool largeArc = tokens.flag();
                const bool sweep = tokens.flag();
                const QPointF end = point();
                arcTo(path, current, rx, ry, rotation, largeArc, sweep, end);
                current = end;
                break;
            }
            case u'Z': {
                path.closeSubpath();
                current = subpathStart;
                break;
            }
            default:
                return path;  // an unknown letter ends the path
        }
        control = nextControl;
        if (tokens.error()) break;
        previous = command;
    }
    return path;
}
