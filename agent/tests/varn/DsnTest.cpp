/*
 * Checks how a DSN's text is split into the URL to post to and the key, and which texts give no
 * result at all.
 */
#include "varn/Dsn.h"

#include <gtest/gtest.h>

namespace {

TEST(Dsn, ParsesTheAcceptedForms) {
    struct Case {
        const char* text;
        const char* url;
        const char* key;
    };
    // The key is whatever stands before the "@", colon included, and is empty without one. The
    // scheme is lowercased and a missing path becomes "/".
    const Case cases[] = {
        {"https://abc@reports.example.com/42", "https://reports.example.com/42", "abc"},
        {"http://key@127.0.0.1:8080/api/7/store", "http://127.0.0.1:8080/api/7/store", "key"},
        {"HTTPS://reports.example.com", "https://reports.example.com/", ""},
        {"https://a:b@host/p", "https://host/p", "a:b"},
    };
    for (const Case& c : cases) {
        const auto dsn = varn::parseDsn(c.text);
        ASSERT_TRUE(dsn) << c.text;
        EXPECT_EQ(dsn->url(), c.url) << c.text;
        EXPECT_EQ(dsn->publicKey, c.key) << c.text;
    }
}

TEST(Dsn, RejectsWhatCannotBeSentTo) {
    // An empty host fails even with a key or port present, and so do line breaks and spaces.
    for (const char* text : {"", "reports.example.com/1", "ftp://k@host/1", "file:///etc/passwd", "https://", "https://k@/1",
                             "https://:80/x", "https://k@host/1\r\nX-Injected: 1", "https://k@ho st/1"}) {
        EXPECT_FALSE(varn::parseDsn(text)) << text;
    }
}

}  // namespace
