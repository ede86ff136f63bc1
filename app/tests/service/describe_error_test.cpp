/*
 * Checks the one-line texts that errors are turned into for logs and reports. A table covers the
 * application's own error kinds, and two further tests cover exceptions from libraries and the
 * helper that words an operating system error. The texts have the form "Type: detail (OS error n:
 * text)", with empty parts left out and private details such as user folders, URL queries and
 * bearer values replaced.
 */
#include "app/service/describe_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "app/tests/fakes/qstring_printer.h"

namespace {

using namespace std::chrono_literals;

TEST(DescribeError, OneLinePerKind) {
    struct Case {
        const char* name;
        AppError error;
        QString described;
    };
    // The spaces and the line break around the text must be gone in the description.
    const OsError refused{111, " Connection refused \n"};
    // Durations of whole seconds print in seconds, so 8000ms gives "8s" while 1500ms stays
    // "1500ms". A detail that is empty or only repeats the type name is dropped, leaving the bare
    // type. The missing native side does not name its call.
    const Case cases[] = {
        {"format", AppError(AppErrorKind::Format, "bad number at 3"), "FormatError: bad number at 3"},
        {"type", AppError(AppErrorKind::Type, "setting x is not a text"), "TypeError: setting x is not a text"},
        {"file system", AppError::withOsError(AppErrorKind::FileSystem, "cannot open /Users/alice/f", {2, "No such file"}),
         "FileSystemError: cannot open /Users/<user>/f (OS error 2: No such file)"},
        {"itsm folder refused", AppError(AppErrorKind::ItsmFileRefused, "not owner-only"), "ItsmFileRefused: not owner-only"},
        {"socket", AppError::withOsError(AppErrorKind::Socket, "connect failed", refused),
         "SocketError: connect failed (OS error 111: Connection refused)"},
        {"tls", AppError::withOsError(AppErrorKind::Tls, "handshake failed", {1, "certificate verify failed"}),
         "TlsError: handshake failed (OS error 1: certificate verify failed)"},
        {"tls without os error", AppError(AppErrorKind::Tls, "handshake failed"), "TlsError: handshake failed"},
        {"http", AppError(AppErrorKind::HttpProtocol, "bad reply from https://h.example/x?token=abc"),
         "HttpError: bad reply from https://h.example/x?<redacted>"},
        {"timeout", AppError::timeout(), "TimeoutError: timed out"},
        {"timeout with duration", AppError::timeout(8000ms), "TimeoutError: timed out after 8s"},
        {"timeout in milliseconds", AppError::timeout(1500ms), "TimeoutError: timed out after 1500ms"},
        {"platform channel", AppError::platformChannel("E_DENIED", "refused"), "PlatformChannelError: E_DENIED: refused"},
        {"platform channel without message", AppError::platformChannel("E_DENIED", ""), "PlatformChannelError: E_DENIED:"},
        {"missing native side", AppError::missingNativeSide("com.varn.xpc#getIncidents"),
         "MissingNativeSideError: no native side for this call"},
        {"empty detail", AppError(AppErrorKind::Format, ""), "FormatError"},
        {"detail equal to the type", AppError(AppErrorKind::Format, "FormatError"), "FormatError"},
    };
    for (const Case& c : cases) EXPECT_EQ(describeError(c.error), c.described) << c.name;
}

// A known library error is given the matching application type, such as FormatError for JSON that
// does not parse. Other standard exceptions keep their C++ type name, and their text is redacted
// all the same.
TEST(DescribeError, ErrorsFromElsewhere) {
    EXPECT_EQ(describeError(std::runtime_error("boom with bearer abc")), "std::runtime_error: boom with Bearer <redacted>");
    try {
        const auto parsed = nlohmann::json::parse("{");
        // Reached only if the unfinished text parses without an exception, which is a failure in
        // itself.
        ADD_FAILURE() << parsed.dump();
    } catch (const std::exception& e) {
        EXPECT_TRUE(describeError(e).startsWith("FormatError: ")) << describeError(e).toStdString();
    }
    // The generic category makes 13 an errno value, so the number and its system text both appear
    // in brackets.
    const QString system = describeError(std::system_error(std::error_code(13, std::generic_category()), "open"));
    EXPECT_TRUE(system.startsWith("FileSystemError: open")) << system.toStdString();
    EXPECT_TRUE(system.contains("(OS error 13: Permission denied)")) << system.toStdString();
    // An int is no std::exception and has no text to read, so a fixed one stands in.
    EXPECT_EQ(describeError(std::make_exception_ptr(42)), "unknown error");
}

TEST(DescribeError, OsText) {
    EXPECT_EQ(_osText(std::nullopt), "");
    // The leading space belongs to the result, so it can be appended to a detail directly; without
    // an OS error nothing is added.
    EXPECT_EQ(_osText(OsError{5, "  I/O error\n"}), " (OS error 5: I/O error)");
}

}  // namespace
