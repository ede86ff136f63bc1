// Enrolment and renewal of the client certificate against the backend stand-in: the request's
// subject, the saved pair, the schedule on an injected clock, and interrupted saves.

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "LogLines.h"
#include "LoopRig.h"
#include "TestPki.h"
#include "certManager/CertManager.h"
#include "log.h"
#include "ossl/OpenSslHandles.h"

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// The handler registration and the request counter both use this one path, so a count of zero
// really means that nothing was posted to the route the handler serves.
constexpr const char* kRoute = "/zephapp/enroll-certificate";

// Gives the permission bits together with set-uid, set-gid and sticky, because the mask 07777
// drops the file type. A path that cannot be read gives 0, which no expected mode here equals, so
// a missing file fails the comparison. stat follows links, so a link reports its target's mode.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The subject of a PEM request as "O=...,CN=..." in its entry order.
std::string subjectOf(const X509_NAME* name) {
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        if (!text.empty()) text += ",";
        // The length is passed explicitly because ASN.1 string data need not end in a zero byte.
        // The bytes are copied without conversion, so a UTF-8 organisation name compares equal to
        // the literal in the test.
        text += std::string(OBJ_nid2sn(nid)) + "=" +
                std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
    }
    return text;
}

// ASN1_TIME_to_tm yields UTC, so timegm has to turn it back into seconds. mktime would read it as
// local time and shift the expiry by the zone's offset, which would break the test that works to
// the exact second.
std::int64_t notAfterOf(const std::string& certPem) {
    const ossl::Cert cert = ossl::certFromPem(certPem);
    std::tm tm{};
    ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm);
    return static_cast<std::int64_t>(timegm(&tm));
}

// X.509 times hold whole seconds, so the clock is truncated first and the expiry asked for is
// exactly the one stored. The start lies one hour back so that the certificate is already valid
// when it is used.
Validity wholeSeconds(std::chrono::hours length) {
    using namespace std::chrono;
    const auto now = time_point_cast<seconds>(system_clock::now());
    return Validity{now - hours(1), now + length};
}

// Fixture that runs CertManager against a local backend. The manager sees the clock, the identity,
// the enrolment call and the reload through the callbacks from services(), while its files live
// under the rig's root. A test sets the members first or between calls, and the callbacks read
// them when they are called.
class CertEnrolment : public ::testing::Test {
protected:
    CertEnrolment() {
        // Signs whatever request arrives, so the certificate fits the key the manager has just
        // generated. The request is recorded before an override is considered, and the lock covers
        // lastCsr, which a test reads back under the same mutex.
        standIn.on("POST", kRoute, [this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            const std::string csr = json::parse(request.body).at("csr_pem").get<std::string>();
            lastCsr = csr;
            if (replyOverride) return *replyOverride;
            std::string pem = TestPki::shared().signClientRequest(csr, validity);
            // Appends the issuing CA behind untidy line ends, so that a chained reply also shows
            // whether stray carriage returns reach the saved file.
            if (withChain) pem += "\r\n\n" + TestPki::shared().clientCa().certPem();
            return Reply::json(200, json{{"error_code", 1}, {"certificate", pem}}.dump());
        });
    }

    // The callbacks capture the fixture and not copies of its values. A test can therefore move
    // the clock or clear the identity after the manager has been built, but the manager must not
    // outlive the fixture.
    CertManager::Services services() {
        return CertManager::Services{
            [this] { return now.load(); },
            [this](std::string& org, std::string& uid, std::string& error) {
                org = orgId;
                uid = agentUid;
                if (org.empty() || uid.empty()) error = "enrolment key file not found";
                return !org.empty() && !uid.empty();
            },
            [this](const std::string& csr, std::string& cert, std::string& error) {
                return rig.store.enrollCertificateApi(csr, cert, error);
            },
            [this](std::string&) {
                ++reloads;
                return true;
            },
        };
    }

    std::string keyPath() const { return rig.root.at(zeph::paths::kClientKeyFile); }
    std::string certPath() const { return rig.root.at(zeph::paths::kClientCertFile); }
    std::size_t enrolments() const { return standIn.countTo("POST", kRoute); }

    // Saves through the manager's own writer, with the same modes that an enrolment leaves. The
    // ASSERT macros need a function returning void, and a failure here ends this helper but not
    // the test that called it.
    void placePair(const CertKey& pair) {
        std::string err;
        ASSERT_TRUE(CertManager::writeFileAtomic(keyPath(), pair.keyPem, 0600, err)) << err;
        ASSERT_TRUE(CertManager::writeFileAtomic(certPath(), pair.certPem, 0644, err)) << err;
    }

    BackendStandIn standIn;
    StoreOnStandIn rig{standIn};
    LogLines log{LOGGER, kMessageOnly};
    std::mutex mutex;
    std::string lastCsr;
    std::optional<Reply> replyOverride;
    bool withChain = false;
    Validity validity = wholeSeconds(std::chrono::hours(24 * 365));
    // The manager's clock stands still until a test moves it. Certificates are still issued
    // against the system clock, so the schedule test sets this value from the certificate's own
    // expiry.
    std::atomic<std::int64_t> now{1'800'000'000};
    std::atomic<int> reloads{0};
    std::string orgId = "org123";
    // At 6 + 165 = 171 characters the uid is too long for a common name, so enrolment takes the
    // hashed form: org123, a dash and 32 hex digits, 39 characters together.
    std::string agentUid = "org123" + std::string(165, 'u');
};

TEST(CertNames, CommonNameTable) {
    const std::string longUid = "org-id-1" + std::string(165, 'x');
    // 32 hex digits are the first half of a SHA-256 digest, which has 64.
    const std::string hashed = certmanager::sha256Hex(longUid).substr(0, 32);
    struct Row {
        std::string org;
        std::string uid;
        std::string cn;
    };
    // A common name may have at most 64 characters. A uid of up to 64 is used as it is. A longer
    // one becomes organisation, dash and hash: 31 + 1 + 32 = 64 just fits, while 40 + 1 + 32 = 73
    // does not and leaves the hash alone. An empty organisation still keeps its dash.
    for (const Row& row : {Row{"org", "short-uid", "short-uid"}, Row{"org", std::string(64, 'a'), std::string(64, 'a')},
                           Row{"org-id-1", longUid, "org-id-1-" + hashed}, Row{std::string(31, 'o'), longUid, std::string(31, 'o') + "-" + hashed},
                           Row{std::string(40, 'o'), longUid, hashed}, Row{"", longUid, "-" + hashed}}) {
        EXPECT_EQ(certmanager::buildCsrCommonName(row.org, row.uid), row.cn) << row.org;
    }
    EXPECT_EQ(certmanager::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CertNames, LeafOnly) {
    const std::string leaf = "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----";
    struct Row {
        std::string reply;
        std::string saved;
        bool chained;
    };
    // The text is cut after the first end marker and closed with one newline, whatever followed.
    // Trailing blank lines or a stray x do not count as a chain, a second certificate does, and a
    // text without a marker comes back unchanged.
    for (const Row& row : {Row{leaf, leaf + "\n", false}, Row{leaf + "\r\n\r\n", leaf + "\n", false},
                           Row{leaf + "\n" + leaf + "\n", leaf + "\n", true}, Row{leaf + "x", leaf + "\n", false},
                           Row{"no marker", "no marker", false}}) {
        // Starts as true so that a call which forgets to write the flag fails in the rows that
        // expect false.
        bool chained = true;
        EXPECT_EQ(certmanager::leafOnly(row.reply, chained), row.saved);
        EXPECT_EQ(chained, row.chained) << row.reply;
    }
}

TEST(CertRequest, SubjectIsOThenCn) {
    // An empty organisation leaves the O entry out of the subject; it does not add an empty one.
    for (const auto& [org, subject] : std::vector<std::pair<std::string, std::string>>{{"Org Ünï", "O=Org Ünï,CN=the-cn"},
                                                                                      {"", "CN=the-cn"}}) {
        // Both outputs start with old text to show that a successful call replaces it.
        std::string keyPem = "stale";
        std::string csrPem = "stale";
        std::string err;
        ASSERT_TRUE(CertManager::generateKeyAndCsr(org, "the-cn", keyPem, csrPem, err)) << err;
        const ossl::Request request = ossl::requestFromPem(csrPem);
        EXPECT_EQ(subjectOf(X509_REQ_get_subject_name(request.get())), subject);
        const ossl::Key key = ossl::keyFromPem(keyPem);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 256);
        // The call gives 1 for a good signature, 0 for a bad one and may give a negative value on
        // error, so it is compared with 1 and not treated as a truth value. Success proves that
        // the request was signed with the returned key.
        EXPECT_EQ(X509_REQ_verify(request.get(), key.get()), 1);
        // The caller owns the returned stack and its elements. Null and an empty stack both count
        // as no extensions, and the free call below accepts either.
        STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request.get());
        EXPECT_EQ(extensions == nullptr ? 0 : sk_X509_EXTENSION_num(extensions), 0);
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    }
    std::string keyPem, csrPem, err;
    // One character over the limit of 64, so OpenSSL refuses the entry. The key must not be handed
    // out when no request could be built for it.
    EXPECT_FALSE(CertManager::generateKeyAndCsr("", std::string(65, 'c'), keyPem, csrPem, err));
    // rfind with position 0 matches at the very start or not at all. The prefix is the manager's
    // own wording; the rest is left open.
    EXPECT_EQ(err.rfind("setting subject CN failed: ", 0), 0u) << err;
    EXPECT_TRUE(keyPem.empty());
}

TEST(CertRequest, CertificateForAnotherKey) {
    const CertKey one = TestPki::shared().issueClientCert("one");
    const CertKey two = TestPki::shared().issueClientCert("two");
    std::string err;
    EXPECT_TRUE(CertManager::certMatchesKey(one.certPem, one.keyPem, err)) << err;
    // Both halves are well formed here and merely belong to different pairs, which gives a
    // mismatch. The cases below fail earlier, while parsing, and the error names the half that
    // could not be read.
    EXPECT_FALSE(CertManager::certMatchesKey(one.certPem, two.keyPem, err));
    EXPECT_EQ(err.rfind("X509_check_private_key mismatch: ", 0), 0u) << err;
    EXPECT_FALSE(CertManager::certMatchesKey("garbage", one.keyPem, err));
    EXPECT_EQ(err.rfind("cannot parse signed certificate PEM: ", 0), 0u) << err;
    EXPECT_FALSE(CertManager::certMatchesKey(one.certPem, "", err));
    EXPECT_EQ(err.rfind("cannot parse private key PEM: ", 0), 0u) << err;
}

TEST(CertFilesWrite, ExactModesOverStaleTemporaries) {
    TempRoot root;
    const std::string target = root.path() + "/certs/file.pem";
    const std::string elsewhere = root.path() + "/elsewhere";
    // Both modes have to come out exactly, whatever the umask or a leftover temporary would have
    // given.
    for (unsigned mode : {0600u, 0644u}) {
        fs::create_directories(root.path() + "/certs");
        // A stale temporary of other modes, then one that is a link to a file outside.
        std::ofstream(target + ".tmp") << "stale";
        ::chmod((target + ".tmp").c_str(), 0777);
        std::string err;
        // Opening the leftover with truncation would keep its 0777, since a creation mode applies
        // to new files alone. The target must end with the requested mode and the temporary must
        // be gone.
        ASSERT_TRUE(CertManager::writeFileAtomic(target, "content", mode, err)) << err;
        EXPECT_EQ(modeOf(target), mode);
        EXPECT_EQ(readWholeFile(target), "content");
        EXPECT_FALSE(fs::exists(target + ".tmp"));
        std::ofstream(elsewhere) << "keep";
        fs::create_symlink(elsewhere, target + ".tmp");
        // Writing through the link would overwrite the file outside the directory. That file still
        // has to read keep, and the new content has to arrive in the target.
        ASSERT_TRUE(CertManager::writeFileAtomic(target, "second", mode, err)) << err;
        EXPECT_EQ(readWholeFile(elsewhere), "keep");
        EXPECT_EQ(readWholeFile(target), "second");
        EXPECT_EQ(modeOf(target), mode);
        // Removing the target lets the second mode start without a file that already has the first
        // one.
        fs::remove(target);
    }
}

TEST_F(CertEnrolment, EnrolsAndSavesThePair) {
    withChain = true;
    std::string err;
    EXPECT_TRUE(CertManager(services()).checkAndRenewIfDue(err)) << err;
    EXPECT_TRUE(err.empty());
    ASSERT_EQ(enrolments(), 1u);
    const std::string cn = certmanager::buildCsrCommonName(orgId, agentUid);
    {
        std::lock_guard lock(mutex);
        // The parsed request is a temporary that lives until the end of the full expression, so
        // the name pointer taken from it stays valid while subjectOf reads it.
        EXPECT_EQ(subjectOf(X509_REQ_get_subject_name(ossl::requestFromPem(lastCsr).get())), "O=org123,CN=" + cn);
    }
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] No client certificate on disk (key: [false], cert: [false]) \xE2\x80\x94 enrolling a fresh one"));
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] Enrollment returned a chain; persisting leaf only (server fills the chain from its trust store)"));
    // The expected text stops at the word valid, so the validity that follows is left unchecked.
    EXPECT_EQ(log.count("[Tag: CERT_MGR] Client certificate enrolled and saved (cert: [" + certPath() + "], key: [" +
                        keyPath() + "], valid "),
              1u);
    EXPECT_EQ(reloads.load(), 1);
    const std::string saved = readWholeFile(certPath());
    // The end marker has 25 characters and its newline makes 26. find returns the first
    // occurrence, so finding it at the very end proves that a single certificate was saved.
    EXPECT_EQ(saved.find("-----END CERTIFICATE-----\n"), saved.size() - 26);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\r'), 0);
    EXPECT_TRUE(CertManager::certMatchesKey(saved, readWholeFile(keyPath()), err)) << err;
    EXPECT_EQ(modeOf(keyPath()), 0600u);
    EXPECT_EQ(modeOf(certPath()), 0644u);
    EXPECT_EQ(subjectOf(X509_get_subject_name(ossl::certFromPem(saved).get())), "O=org123,CN=" + cn);
}

TEST_F(CertEnrolment, ScheduleOnTheInjectedClock) {
    CertManager certs(services());
    const CertKey pair = TestPki::shared().issueClientCert("existing", validity);
    placePair(pair);
    const std::int64_t notAfter = notAfterOf(pair.certPem);
    std::string err;

    // 864000 seconds are 10 days. One second more still counts as healthy, although the log line
    // says 10 days in both cases, so the threshold is compared in seconds and not in whole days.
    now = notAfter - 864001;
    // True here means that nothing went wrong, not that a certificate was renewed.
    EXPECT_TRUE(certs.checkAndRenewIfDue(err));
    EXPECT_EQ(enrolments(), 0u);
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] Client certificate still valid for 10 days \xE2\x80\x94 next check in 24h"));

    // Not due again for a day, even at the threshold.
    now = notAfter - 864000;
    // The healthy check above put the next one a day ahead, so this call returns before it looks
    // at the expiry.
    EXPECT_TRUE(certs.checkAndRenewIfDue(err));
    EXPECT_EQ(enrolments(), 0u);

    // A day later the threshold has passed: renewal.
    CertManager fresh(services());
    // A new manager carries no schedule and checks at once, which stands for the day having passed
    // without moving the clock beyond the threshold.
    EXPECT_TRUE(fresh.checkAndRenewIfDue(err)) << err;
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] Client certificate expires in 10 days (<= 10) \xE2\x80\x94 renewing now"));
    EXPECT_EQ(enrolments(), 1u);
    EXPECT_NE(readWholeFile(certPath()), pair.certPem);

    // The certificate deleted after a healthy check: re-enrolled at once.
    now = now + 10;
    fs::remove(certPath());
    // Ten seconds later the schedule alone would skip the check, so a missing file has to override
    // the wait. The log first reports the disappearance and then the enrolment that follows from
    // it.
    EXPECT_TRUE(fresh.checkAndRenewIfDue(err)) << err;
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] Client cert/key disappeared from disk (key: [true], cert: [false]) \xE2\x80\x94 re-enrolling immediately"));
    EXPECT_EQ(enrolments(), 2u);
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] No client certificate on disk (key: [true], cert: [false]) \xE2\x80\x94 enrolling a fresh one"));
}

TEST_F(CertEnrolment, FailureIsQuietForItsRetryDelay) {
    CertManager certs(services());
    replyOverride = Reply::text(500, "down");
    std::string err;
    const std::int64_t start = now;
    EXPECT_FALSE(certs.checkAndRenewIfDue(err));
    EXPECT_EQ(err, "server returned status code: 500 - Internal Server Error, body: down");
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] Certificate enrollment failed: [" + err + "]"));
    EXPECT_EQ(enrolments(), 1u);
    // The new key must not reach the disk before a certificate for it has been accepted.
    EXPECT_FALSE(fs::exists(keyPath()));

    now = start + 299;
    // The retry delay is 300 seconds. At 299 the call sends nothing and reports true, so true also
    // covers a failure that is still waiting for its retry.
    EXPECT_TRUE(certs.checkAndRenewIfDue(err));
    EXPECT_EQ(enrolments(), 1u);

    replyOverride.reset();
    // At exactly 300 the delay is over. With the override gone, the handler signs the request and
    // the enrolment completes.
    now = start + 300;
    EXPECT_TRUE(certs.checkAndRenewIfDue(err)) << err;
    EXPECT_EQ(enrolments(), 2u);
    EXPECT_TRUE(fs::exists(certPath()));
}

TEST_F(CertEnrolment, MissingIdentityGeneratesNoKey) {
    CertManager certs(services());
    // Cleared after the manager was built, which works because the identity callback reads the
    // member on every call.
    orgId.clear();
    std::string err;
    EXPECT_FALSE(certs.checkAndRenewIfDue(err));
    // The manager puts its own prefix before the text set by the identity callback, and it stops
    // before a request is sent.
    EXPECT_EQ(err, "agent identity not ready (orgId/agentUid): enrolment key file not found");
    EXPECT_EQ(enrolments(), 0u);
    EXPECT_TRUE(log.has("[Tag: CERT_MGR] Cert renewal skipped: " + err));
}

TEST_F(CertEnrolment, CertificateForAnotherKeyLeavesFilesAlone) {
    CertManager certs(services());
    // An expired certificate makes the renewal due at once, so the test reaches the reply with the
    // wrong key.
    const CertKey old = TestPki::shared().issueClientCert("old", Validity::expired());
    placePair(old);
    replyOverride = Reply::json(200, json{{"certificate", TestPki::shared().issueClientCert("other").certPem}}.dump());
    std::string err;
    EXPECT_FALSE(certs.checkAndRenewIfDue(err));
    EXPECT_EQ(err.rfind("enrolled certificate does not match the generated key: X509_check_private_key mismatch", 0), 0u)
        << err;
    // The match is checked before anything is written. Saving first would replace a pair that
    // belongs together with one that does not.
    EXPECT_EQ(readWholeFile(keyPath()), old.keyPem);
    EXPECT_EQ(readWholeFile(certPath()), old.certPem);
    // Either wording is accepted: a negative number of days, or 0 for an expiry less than a day in
    // the past.
    EXPECT_TRUE(log.count("Client certificate expires in -") == 1u || log.count("expires in 0 days") == 1u);
}

TEST_F(CertEnrolment, InterruptedSavesAreRepaired) {
    const CertKey old = TestPki::shared().issueClientCert("old");
    const CertKey next = TestPki::shared().issueClientCert("next");
    struct Row {
        const char* name;
        bool keyRenamed;
        std::string expectKey;
        std::string expectCert;
    };
    // A save writes both temporaries, then renames the key and then the certificate. Before any
    // rename the old pair is still whole, so it stays and the temporaries go. After the key's
    // rename the old key is lost, so the repair has to finish with the waiting certificate.
    for (const Row& row : {Row{"stopped before any rename", false, old.keyPem, old.certPem},
                           Row{"stopped after the key", true, next.keyPem, next.certPem}}) {
        placePair(old);
        if (row.keyRenamed) {
            // The unnamed stream closes at the end of the statement, so the content is on disk
            // before a manager looks at it.
            std::ofstream(keyPath(), std::ios::trunc) << next.keyPem;
        } else {
            std::ofstream(keyPath() + ".tmp") << next.keyPem;
        }
        std::ofstream(certPath() + ".tmp") << next.certPem;
        // A new manager for each row stands for a restart after the interruption, with nothing
        // remembered from the save.
        CertManager certs(services());
        // Asking for the pair performs the repair as well, which is why the files are compared
        // after this call.
        EXPECT_TRUE(certs.hasUsableClientPair()) << row.name;
        EXPECT_EQ(readWholeFile(keyPath()), row.expectKey) << row.name;
        EXPECT_EQ(readWholeFile(certPath()), row.expectCert) << row.name;
        EXPECT_FALSE(fs::exists(keyPath() + ".tmp"));
        EXPECT_FALSE(fs::exists(certPath() + ".tmp"));
        // The check repairs too, and then finds a healthy pair.
        std::string err;
        EXPECT_TRUE(certs.checkAndRenewIfDue(err));
        EXPECT_EQ(enrolments(), 0u);
    }
    // A key that does not fit its certificate is not used for the channel.
    std::ofstream(keyPath(), std::ios::trunc) << next.keyPem;
    std::ofstream(certPath(), std::ios::trunc) << old.certPem;
    // No temporary is left to complete the pair, so there is nothing to repair. Both files exist
    // and parse, yet the answer has to be no because they do not belong together.
    EXPECT_FALSE(CertManager(services()).hasUsableClientPair());
}

}  // namespace
}  // namespace zeph::testing
