#pragma once
// The rules for what the secure-access gateway sends over its web socket: reading one frame
// (its seal, its request and what to log about it), which page URLs may be opened, the domain an
// OTP page belongs to, the identity added to a page's query, and the `verified` answer in a URL
// the page moves to. Pure functions; the socket and windows live in WebSocketManager.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <vector>

#include "app/service/app_logger.h"

namespace gateway {

// Frames larger than this are refused by the socket; JSON nested deeper than this is refused
// by the reader.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;
inline constexpr std::size_t kMaxFrameDepth = 64;
inline constexpr std::size_t kMaxLoggedChars = 512;

struct LogLine {
    AppLogger::Level level = AppLogger::Level::Info;
    QString text;
    bool operator==(const LogLine&) const = default;
};

enum class Request { None, Register, Otp, ReconfigureTunnel };

struct Frame {
    // The frame as it may be logged, only once its signature holds (empty otherwise): the
    // `signature` member left out, any copy of the gateway's signature hidden wherever it
    // appears, and at most kMaxLoggedChars characters of it.
    QString loggedText;
    Request request = Request::None;
    std::optional<QString> url;     // data.URL
    std::optional<QString> domain;  // data.domain
    // Why the frame is not acted on, when it is not.
    std::vector<LogLine> lines;
};

// Reads one text frame against the gateway's signature (never empty here).
Frame readFrame(const QString& text, const QString& signature);

// Equal secrets, compared in time that depends on their lengths only.
bool sameSecret(const QByteArray& a, const QByteArray& b);

// Nothing when the page URL may be opened (https, a host, no user info); otherwise the
// refusal line.
std::optional<QString> pageUrlRefusal(const QString& url);

// The frame's domain when given and not empty; else the URL's query parameter `domain` when
// not empty; else its host when not empty; else "unknown".
QString otpDomain(const std::optional<QString>& domain, const std::optional<QString>& url);

// The page URL with `org_id` and `user_id` set to the ids (replacing parameters of those
// names, keeping the others).
QUrl withIdentity(const QUrl& url, long long orgId, long long userId);

// What a URL the page requested says about verification.
struct Verification {
    std::optional<QString> error;     // the URL did not parse
    std::optional<QString> verified;  // its `verified` parameter, when present
    bool succeeded() const;           // "true" in any letter case
};
Verification readVerification(const QString& url);

}  // namespace gateway
