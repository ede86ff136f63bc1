// The backend session: Set-Cookie parsing, the session made by the sign-in, its renewal by
// responses, its drop by a 401 and the generation that keeps late answers from touching a newer
// session; secrets never reach a text form or the log.
#include "app/itsm/data/itsm_session.h"

#include <gtest/gtest.h>

#include <QDebug>

#include <stdexcept>

#include "app/itsm/itsm_warn.h"
#include "app/tests/fakes/logger_fixture.h"
#include "varn/EventJson.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using jsonRead::Json;

// "name=value" or "name=<deleted>", joined by " | ", in map order.
QString describe(const SetCookies& cookies) {
    QStringList pieces;
    // An entry without a value is a deletion, which must stay distinct from a cookie that is
    // simply absent, since a renewal has to remove it from the session.
    for (const auto& [name, value] : cookies) pieces << name + u'=' + (value ? *value : QStringLiteral("<deleted>"));
    return pieces.join(QStringLiteral(" | "));
}

// Expected cookies are written in the form `describe` gives, so one string checks names, values,
// deletions and order.
TEST(ParseSetCookie, Table) {
    struct Row {
        const char* name;
        const char* header;
        const char* cookies;
    };
    // A comma splits only when a cookie name and "=" follow. In "Expires=Thu, 01 Jan 1970 00:00:00
    // GMT, b=2" the text after the first comma reaches a blank before any "=", so the date stays
    // whole, while "b=2" after the second starts a cookie. An empty value or a whole-number
    // Max-Age of zero or less deletes; Expires never does.
    const Row rows[] = {
        {"one", "a=1", "a=1"},
        {"attributes are not cookies", "a=1; Path=/; Secure; HttpOnly; SameSite=Lax", "a=1"},
        {"two in one value", "a=1, b=2; Path=/", "a=1 | b=2"},
        {"two without a blank", "a=1,b=2", "a=1 | b=2"},
        {"blanks before the next name", "a=1,   b=2", "a=1 | b=2"},
        {"comma of an Expires date", "id=x; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Path=/", "id=x"},
        {"Expires date, then a second cookie", "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT, b=2", "a=1 | b=2"},
        {"Expires in the past deletes nothing", "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "a=1"},
        {"comma inside a value", "a=x,y", "a=x,y"},
        {"equals sign inside a value", "a=b=c", "a=b=c"},
        {"quoted value", "a=\"v 1\"", "a=v 1"},
        {"two quotes are empty: deleted", "a=\"\"", "a=<deleted>"},
        {"one quote is kept", "a=\"", "a=\""},
        {"empty value deletes", "a=", "a=<deleted>"},
        {"blank value deletes", "a=   ; Path=/", "a=<deleted>"},
        {"Max-Age 0 deletes", "a=1; Max-Age=0", "a=<deleted>"},
        {"Max-Age negative, any case", "a=1; mAX-aGe=-5", "a=<deleted>"},
        {"Max-Age -0", "a=1; Max-Age=-0", "a=<deleted>"},
        {"Max-Age past 64 bits", "a=1; Max-Age=-99999999999999999999999", "a=<deleted>"},
        {"Max-Age with blanks", "a=1;  Max-Age= 0 ", "a=<deleted>"},
        {"Max-Age positive", "a=1; Max-Age=10", "a=1"},
        {"Max-Age not a number", "a=1; Max-Age=soon", "a=1"},
        {"Max-Age empty", "a=1; Max-Age=", "a=1"},
        {"Max-Age with a trailing letter", "a=1; Max-Age=0s", "a=1"},
        {"nothing before the equals sign", "=x", ""},
        {"blanks before the equals sign", "  =x; Path=/", ""},
        {"no equals sign", "novalue; Path=/", ""},
        {"bad pieces before a good one", "=x, novalue, b=2", "b=2"},
        {"a bad piece after a comma stays in the value", "a=1, =x", "a=1, =x"},
        {"empty text", "", ""},
        {"names and values trimmed", "  a  =  1  ", "a=1"},
        {"a later value of the same name keeps the first place", "b=1, a=2, b=3", "b=3 | a=2"},
        {"a later deletion of the same name", "a=1, a=; Max-Age=0", "a=<deleted>"},
        {"deleted then set again", "a=, b=2, a=3", "a=3 | b=2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describe(parseSetCookie(QString::fromUtf8(row.header))), QString::fromUtf8(row.cookies));
    }
}

TEST(ParseSetCookie, ListsAndOtherValues) {
    // Headers of a list are read in order into one map: "a" is first 1 and then 4, and keeps its
    // place before "b" and "c".
    EXPECT_EQ(describe(parseSetCookie(QStringList{"a=1; Path=/", "b=2, c=3", "a=4"})), "a=4 | b=2 | c=3");
    EXPECT_EQ(describe(parseSetCookie(Json("a=1, b=2"))), "a=1 | b=2");
    // Entries of a JSON array that are not text are skipped, and the ones after them still count.
    EXPECT_EQ(describe(parseSetCookie(Json::array({"a=1", 7, nullptr, Json::object(), "b=2; Max-Age=0"}))), "a=1 | b=<deleted>");
    // Null, a number, a boolean and an object give an empty map and not an error.
    for (const Json& nothing : {Json(), Json(7), Json(true), Json::object({{"a", "1"}})}) {
        EXPECT_TRUE(parseSetCookie(nothing).empty()) << nothing.dump();
    }
}

TEST(ParseSetCookieList, SplitsOnlyBeforeACookieName) {
    struct Row {
        const char* text;
        QStringList pieces;
    };
    // Pieces are returned as cut, with the blank after the comma still in front; trimming is left
    // to the parser. The fifth row runs through the punctuation allowed in a cookie name, and the
    // last shows that a parenthesis is not allowed and so prevents the split.
    const Row rows[] = {
        {"a=1", {"a=1"}},
        {"a=1, b=2", {"a=1", " b=2"}},
        {"a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT, b=2", {"a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT", " b=2"}},
        {"a=x,y", {"a=x,y"}},
        {"a=1,!#$%&'*+.^_`|~09Az-=2", {"a=1", "!#$%&'*+.^_`|~09Az-=2"}},
        {"a=1,(b)=2", {"a=1,(b)=2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseSetCookieList(QString::fromUtf8(row.text)), row.pieces);
    }
}

TEST(ItsmSessionHolder, AccountOfTakesWholeNumbersOnly) {
    struct Row {
        Json organization;
        Json user;
        std::optional<QString> account;
    };
    // A JSON number with a zero fraction counts as whole, so 12.0 gives "7:12". Text is not
    // converted even if it holds digits, and if either id is bad there is no account at all.
    const Row rows[] = {
        {7, 12, "7:12"},
        {7, 12.0, "7:12"},
        {7.0, -3, "7:-3"},
        {7, 12.5, std::nullopt},
        {"7", 12, std::nullopt},
        {7, nullptr, std::nullopt},
        {Json(), Json(), std::nullopt},
        {true, 1, std::nullopt},
        {7, Json::array({12}), std::nullopt},
        {7, 1e300, std::nullopt},  // past what a double holds exactly: not an id
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.organization.dump() + " " + row.user.dump());
        EXPECT_EQ(ItsmSessionHolder::accountOf(row.organization, row.user), row.account);
    }
}

// Counts the holder's notices from the start, so the tests can check that a refused change stays
// silent as well as that a made one is told once.
class HolderTest : public ::testing::Test {
protected:
    HolderTest() { subscription = holder.listen([this] { ++notices; }); }

    // A signed-in holder: "usersessionid" s1, "csrftoken" c1, token t1, account 7:9.
    void signIn() {
        ASSERT_TRUE(holder.setFromLogin("t1", QStringLiteral("7:9"), Json::array({"usersessionid=s1; Path=/", "csrftoken=c1"})));
    }
    // Returns a copy that later changes to the holder do not touch, which the tests use as the
    // session a request was sent with. Needs a session to be present.
    ItsmSession current() const { return *holder.session(); }

    ItsmSessionHolder holder;
    ChangeNotifier::Subscription subscription;
    int notices = 0;
};

TEST_F(HolderTest, ASignInMakesASessionOnlyWithATokenAndALiveSessionCookie) {
    struct Row {
        const char* name;
        Json token;
        Json setCookie;
        bool made;
    };
    // A session needs a token that is text and not blank after trimming, together with a
    // "usersessionid" that has a value and is not deleted. A name that merely ends alike, such as
    // "sessionid", does not do.
    const Row rows[] = {
        {"token and cookie", "t", "usersessionid=s", true},
        {"token trimmed", "  t  ", "usersessionid=s", true},
        {"blank token", "   ", "usersessionid=s", false},
        {"token not a text", 42, "usersessionid=s", false},
        {"no token", Json(), "usersessionid=s", false},
        {"no session cookie", "t", "sessionid=s; Path=/, csrftoken=c", false},
        {"session cookie deleted", "t", "usersessionid=s; Max-Age=0", false},
        {"session cookie empty", "t", "usersessionid=", false},
        {"session cookie in a list", "t", Json::array({"csrftoken=c", "usersessionid=s"}), true},
        {"cookies not a text", "t", 5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ItsmSessionHolder fresh;
        int heard = 0;
        fresh.addListener([&heard] { ++heard; });
        EXPECT_EQ(fresh.setFromLogin(row.token, std::nullopt, row.setCookie), row.made);
        EXPECT_EQ(fresh.session().has_value(), row.made);
        // The generation rises only when a session is made, so it goes from 0 to 1, and a refusal
        // tells no listener.
        EXPECT_EQ(fresh.generation(), row.made ? 1 : 0);
        EXPECT_EQ(heard, row.made ? 1 : 0);
        if (row.made) {
            EXPECT_EQ(fresh.session()->token(), QStringLiteral("t"));
        }
    }
}

TEST_F(HolderTest, TheSessionGivesItsHeadersAndDropsDeletedCookies) {
    // Here "gone=" is a deleted cookie, and "c=3" comes after a semicolon, which makes it an
    // attribute of "gone" and not a cookie. What remains for the header is "b=2" and the session
    // cookie without its quotes.
    ASSERT_TRUE(holder.setFromLogin("tok", QStringLiteral("7:9"),
                                    "b=2, usersessionid=\"s1\"; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT, gone=; c=3"));
    const ItsmSession session = current();
    EXPECT_EQ(session.cookieHeader(), QStringLiteral("b=2; usersessionid=s1"));
    EXPECT_EQ(session.authorizationHeader(), QStringLiteral("Bearer tok"));
    EXPECT_EQ(session.account(), std::optional<QString>(QStringLiteral("7:9")));
    EXPECT_EQ(session.generation(), 1);
    EXPECT_EQ(notices, 1);
}

TEST_F(HolderTest, TextFormsHoldNoSecret) {
    EXPECT_EQ(holder.toString(), QStringLiteral("ItsmSessionHolder(no session)"));
    // Token and cookie values are words that can stand nowhere else in the text; the expected form
    // gives just the generation and the number of cookies.
    ASSERT_TRUE(holder.setFromLogin("S3cretToken", std::nullopt, "usersessionid=C00kieValue, csrftoken=Csrf0Value"));
    const QString expected = QStringLiteral("ItsmSession(generation 1, 2 cookie(s), token <redacted>)");
    EXPECT_EQ(current().toString(), expected);
    EXPECT_EQ(holder.toString(), QStringLiteral("ItsmSessionHolder(") + expected + u')');
    QString debugText;
    // The temporary `QDebug` writes its text out when it is destroyed at the end of this
    // statement. It also adds a blank after the value, hence the `trimmed()` below.
    QDebug(&debugText) << current();
    EXPECT_EQ(debugText.trimmed(), expected);
}

TEST_F(HolderTest, RenewalNeedsANewTokenAndALiveSessionCookieTogether) {
    struct Row {
        const char* name;
        std::optional<QString> token;
        QStringList setCookie;
        bool renewed;
        const char* cookieHeader;  // afterwards
        const char* bearer;
    };
    // A response renews the session only if it brings both a token and a live session cookie, and
    // at least one of them differs from the present one. Cookies it does not mention are kept, so
    // "csrftoken=c1" survives most rows. If it does not renew, its other cookies are ignored too,
    // as with "csrftoken=c2".
    const Row rows[] = {
        {"new token and new cookie", "t2", {"usersessionid=s2; Path=/"}, true, "usersessionid=s2; csrftoken=c1", "t2"},
        {"new token, same cookie", "t2", {"usersessionid=s1"}, true, "usersessionid=s1; csrftoken=c1", "t2"},
        {"same token, new cookie", "t1", {"usersessionid=s2"}, true, "usersessionid=s2; csrftoken=c1", "t1"},
        {"token trimmed", "  t2 ", {"usersessionid=s2"}, true, "usersessionid=s2; csrftoken=c1", "t2"},
        {"both unchanged", "t1", {"usersessionid=s1"}, false, "usersessionid=s1; csrftoken=c1", "t1"},
        {"both unchanged, token with blanks", " t1 ", {"usersessionid=s1"}, false, "usersessionid=s1; csrftoken=c1", "t1"},
        {"new cookie without a token", std::nullopt, {"usersessionid=s2"}, false, "usersessionid=s1; csrftoken=c1", "t1"},
        {"new cookie with a blank token", "  ", {"usersessionid=s2"}, false, "usersessionid=s1; csrftoken=c1", "t1"},
        {"new token without cookies", "t2", {}, false, "usersessionid=s1; csrftoken=c1", "t1"},
        {"new token, other cookies only", "t2", {"csrftoken=c2"}, false, "usersessionid=s1; csrftoken=c1", "t1"},
        {"new token, session cookie deleted", "t2", {"usersessionid=; Max-Age=0"}, false, "usersessionid=s1; csrftoken=c1", "t1"},
        {"other cookies set and deleted", "t2", {"usersessionid=s2", "csrftoken=; Max-Age=0", "extra=e"}, true,
         "usersessionid=s2; extra=e", "t2"},
        {"folded header with an Expires date", "t2", {"usersessionid=s2; Expires=Wed, 21 Oct 2026 07:28:00 GMT, csrftoken=c2"}, true,
         "usersessionid=s2; csrftoken=c2", "t2"},
        {"malformed pieces skipped", "t2", {"=x, novalue, usersessionid=s2"}, true, "usersessionid=s2; csrftoken=c1", "t2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ItsmSessionHolder fresh;
        ASSERT_TRUE(fresh.setFromLogin("t1", QStringLiteral("7:9"), Json::array({"usersessionid=s1; Path=/", "csrftoken=c1"})));
        // The session as it was when the request went out; the holder compares it with the present
        // one to tell whether the response still belongs to it.
        const ItsmSession sent = *fresh.session();
        int heard = 0;
        fresh.addListener([&heard] { ++heard; });
        EXPECT_EQ(fresh.applyResponse(row.token, sent, row.setCookie), row.renewed);
        EXPECT_EQ(heard, row.renewed ? 1 : 0);
        // The sign-in made generation 1, so a renewal gives 2, and a response that changes nothing
        // must leave it at 1.
        EXPECT_EQ(fresh.generation(), row.renewed ? 2 : 1);
        const ItsmSession after = *fresh.session();
        EXPECT_EQ(after.generation(), fresh.generation());
        EXPECT_EQ(after.cookieHeader(), QString::fromUtf8(row.cookieHeader));
        EXPECT_EQ(after.token(), QString::fromUtf8(row.bearer));
        EXPECT_EQ(after.account(), std::optional<QString>(QStringLiteral("7:9")));  // kept by a renewal
    }
}

TEST_F(HolderTest, AnswersToAnOlderSessionNeverTouchANewerOne) {
    signIn();
    const ItsmSession first = current();
    // Moves the holder from generation 1 to 2, which makes `first` the session of a request that
    // is answered late.
    ASSERT_TRUE(holder.applyResponse(QStringLiteral("t2"), first, {"usersessionid=s2"}));
    const ItsmSession renewed = current();
    EXPECT_EQ(renewed.generation(), 2);

    // A late answer to the first session renews nothing, and its late 401 drops nothing.
    EXPECT_FALSE(holder.applyResponse(QStringLiteral("t3"), first, {"usersessionid=s3"}));
    EXPECT_FALSE(holder.invalidate(first));
    EXPECT_EQ(current().token(), QStringLiteral("t2"));
    EXPECT_EQ(current().generation(), 2);
    // One notice for the sign-in and one for the renewal; the two late answers gave none.
    EXPECT_EQ(notices, 2);

    // A 401 to the current session drops it; afterwards nothing renews.
    EXPECT_TRUE(holder.invalidate(renewed));
    EXPECT_FALSE(holder.session());
    EXPECT_EQ(notices, 3);
    // Nothing is left to drop, so the second 401 returns false and tells nobody.
    EXPECT_FALSE(holder.invalidate(renewed));
    EXPECT_FALSE(holder.applyResponse(QStringLiteral("t4"), renewed, {"usersessionid=s4"}));
    EXPECT_EQ(notices, 3);

    // The next sign-in continues the count.
    signIn();
    // The renewal had reached 2, and the drop neither raised nor reset it. If the count began
    // again at 1, a late answer to the very first session would match the new one.
    EXPECT_EQ(current().generation(), 3);
    EXPECT_EQ(holder.generation(), 3);
}

TEST_F(HolderTest, ASignInOfAnotherAccountReplacesTheSession) {
    signIn();
    const ItsmSession first = current();
    // Unlike a renewal, a sign-in does not merge cookies: "csrftoken" of the first account must
    // not be sent for the second.
    ASSERT_TRUE(holder.setFromLogin("t9", QStringLiteral("8:1"), "usersessionid=other"));
    EXPECT_EQ(current().account(), std::optional<QString>(QStringLiteral("8:1")));
    EXPECT_EQ(current().cookieHeader(), QStringLiteral("usersessionid=other"));  // nothing kept of the first
    EXPECT_EQ(current().generation(), 2);
    // A refused sign-in leaves the session in place.
    EXPECT_FALSE(holder.setFromLogin("t10", QStringLiteral("9:9"), "csrftoken=x"));
    EXPECT_EQ(current().account(), std::optional<QString>(QStringLiteral("8:1")));
    // The first account's session has generation 1 against the present 2, so its late 401 cannot
    // sign out the new account.
    EXPECT_FALSE(holder.invalidate(first));
    EXPECT_EQ(notices, 2);
}

TEST_F(HolderTest, AFaultyListenerIsReportedAndTheOthersStillHear) {
    // Registered between the fixture's listener and `later`, so the throw comes with one listener
    // still to be told.
    holder.addListener([] { throw std::logic_error("listener fault"); });
    int later = 0;
    holder.addListener([&later] { ++later; });
    signIn();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(later, 1);
    // The throw must not undo the sign-in or reach its caller either.
    EXPECT_TRUE(holder.session());
}

TEST_F(HolderTest, AListenerLeavesWithItsSubscription) {
    // Cancelled before the sign-in, so the only event of the test finds no listener.
    subscription.cancel();
    signIn();
    EXPECT_EQ(notices, 0);
}

// Captures what is reported, so that the text of a refusal can be searched for secrets.
class SessionHubTest : public LoggerFixture {
protected:
    SessionHubTest() {
        // Reset here and again in the destructor, so the filter's state does not pass from one
        // test to another.
        _resetItsmWarnFilter();
        startRecordedReporting();
        // Drops whatever starting the reporting has recorded, since the test expects an empty list
        // after a sign-in that succeeds.
        reports->clear();
    }
    ~SessionHubTest() override { _resetItsmWarnFilter(); }
};

TEST_F(SessionHubTest, CaptureLoginFillsTheAppHolderAndReportsARefusalWithoutASecret) {
    ItsmSessionHolder& app = ItsmSessionHub::app();
    // The app's holder is shared by the whole process and may have been used before, so the test
    // compares generations with this value and not with fixed numbers.
    const std::int64_t before = app.generation();

    // The organization comes second and the user last, after the cookies; 7 and 12.0 give the
    // account "7:12".
    EXPECT_TRUE(ItsmSessionHub::captureLogin("T0kenS3cret", 7, Json::array({"usersessionid=C00kieS3cret; Path=/"}), 12.0));
    ASSERT_TRUE(app.session());
    EXPECT_EQ(app.session()->account(), std::optional<QString>(QStringLiteral("7:12")));
    EXPECT_EQ(app.generation(), before + 1);
    EXPECT_TRUE(reports->all().empty());

    // A refusal keeps the session and says so, without a secret.
    EXPECT_FALSE(ItsmSessionHub::captureLogin("0therT0ken", 7, "csrftoken=Csrf0S3cret", 12.5));
    EXPECT_FALSE(ItsmSessionHub::captureLogin(Json(), Json(), Json(), Json()));
    EXPECT_EQ(app.generation(), before + 1);
    EXPECT_EQ(app.session()->account(), std::optional<QString>(QStringLiteral("7:12")));

    std::string reported;
    // Searches the events in full as JSON, so a secret would be found in any field and not just in
    // the message.
    for (const varn::Event& event : reports->all()) reported += varn::eventToJson(event);
    EXPECT_NE(reported.find("ItsmSession: the login answer holds no token or no"), std::string::npos)
        << reported;
    // The secrets of the accepted sign-in are looked for as well as those of the refused one.
    for (const char* secret : {"T0kenS3cret", "C00kieS3cret", "0therT0ken", "Csrf0S3cret"}) {
        EXPECT_EQ(reported.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
