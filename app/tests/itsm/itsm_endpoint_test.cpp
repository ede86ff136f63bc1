// The backend endpoint: its base from the configured address and port, its fallback address and
// the URIs of routes with their query parameters.
#include "app/itsm/data/itsm_endpoint.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "app/tests/fakes/qstring_printer.h"

namespace {

TEST(ItsmEndpoint, ProductionTakesTheHostAndTheConfiguredPort) {
    struct Row {
        const char* address;
        int port;
        const char* base;
    };
    const Row rows[] = {
        {"backend.test", 444, "https://backend.test:444"},
        {"  backend.test  ", 8443, "https://backend.test:8443"},
        {"https://backend.test:9443/some/path?x=1#f", 444, "https://backend.test:444"},
        {"http://backend.test", 444, "https://backend.test:444"},
        {"HTTPS://Backend.TEST/", 444, "https://backend.test:444"},
        {"10.0.0.7", 444, "https://10.0.0.7:444"},
        {"https://[2001:db8::1]:8443/x", 444, "https://[2001:db8::1]:444"},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, as all rows share the same checks.
        SCOPED_TRACE(row.address);
        const ItsmEndpoint endpoint = ItsmEndpoint::production(QString::fromUtf8(row.address), QString(), row.port);
        EXPECT_EQ(endpoint.toString(), QString::fromUtf8(row.base));
        EXPECT_EQ(endpoint.base().path(), QString());
        EXPECT_FALSE(endpoint.fallback());
    }
}

TEST(ItsmEndpoint, TheFallbackIsAnIpLiteralOrNothing) {
    struct Row {
        const char* fallback;
        const char* address;  // "" for none
    };
    const Row rows[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"  10.1.2.3 ", "10.1.2.3"},
        {"::1", "::1"},
        {"2001:db8::7", "2001:db8::7"},
        {"", ""},
        {"   ", ""},
        {"backend.test", ""},
        {"10.1.2.3:444", ""},
        {"300.1.2.3", ""},
        {"127.1", ""},
        {"0x7f.0.0.1", ""},
        {"010.1.2.3", ""},
        {"1.2.3.4 5", ""},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"https://10.1.2.3", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fallback);
        const ItsmEndpoint endpoint = ItsmEndpoint::production(QStringLiteral("backend.test"), QString::fromUtf8(row.fallback), 444);
        const QString expected = QString::fromUtf8(row.address);
        if (expected.isEmpty()) {
            EXPECT_FALSE(endpoint.fallback());
        } else {
            // Stops the test here when there is no fallback, since the next line dereferences it.
            ASSERT_TRUE(endpoint.fallback());
            EXPECT_EQ(endpoint.fallback()->toString(), expected);
        }
    }
}

TEST(ItsmEndpoint, ResolveSetsThePathAndTheQuery) {
    const ItsmEndpoint endpoint = ItsmEndpoint::production(QStringLiteral("backend.test"), QString(), 444);
    EXPECT_EQ(endpoint.resolve(QStringLiteral("/zephapp/campaigns")).toString(), QStringLiteral("https://backend.test:444/zephapp/campaigns"));
    // A route without its leading slash must give the same URI as one with it.
    EXPECT_EQ(endpoint.resolve(QStringLiteral("zephapp/campaigns")).toString(), QStringLiteral("https://backend.test:444/zephapp/campaigns"));
    EXPECT_EQ(endpoint.resolve(QStringLiteral("/zephapp/campaigns"), {}).toString(),
              QStringLiteral("https://backend.test:444/zephapp/campaigns"));
    // An empty parameter list must not leave a bare "?" at the end.
    EXPECT_FALSE(endpoint.resolve(QStringLiteral("/x"), {}).hasQuery());
    // An encoded route keeps its escapes: "a%2Fb" is one segment, never "a%252Fb".
    EXPECT_EQ(endpoint.resolve(QStringLiteral("/zephapp/attachments/a%2Fb")).toString(QUrl::FullyEncoded),
              QStringLiteral("https://backend.test:444/zephapp/attachments/a%2Fb"));

    // The cursor holds characters that would change the query if left raw: "&" would start a new
    // parameter, and many servers read "+" as a space. "é" becomes its two UTF-8 bytes, %C3%A9.
    const QUrl url = endpoint.resolve(QStringLiteral("/zephapp/campaigns"), {{"rev", "12"}, {"cursor", "a+b&c=d e/é"}, {"empty", ""}});
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://backend.test:444/zephapp/campaigns?rev=12&cursor=a%2Bb%26c%3Dd%20e%2F%C3%A9&empty="));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded), QString::fromUtf8("a+b&c=d e/é"));
    // Three items show that the "&" inside the cursor did not split it and that the empty
    // parameter was kept.
    EXPECT_EQ(query.queryItems().size(), 3);

    // The base is never changed by a resolve.
    EXPECT_EQ(endpoint.toString(), QStringLiteral("https://backend.test:444"));
}

}  // namespace
