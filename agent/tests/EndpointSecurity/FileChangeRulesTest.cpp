#include <gtest/gtest.h>

#include <string>

#include "EndpointSecurity/DlpFileChangePathRules.h"
#include "EndpointSecurity/FileChangeRules.h"

namespace {

TEST(FileChangeRules, JoinedPath) {
    struct Case {
        const char* directory;
        const char* name;
        const char* joined;
    };
    for (const Case& c : {Case{"/Users/a/Documents", "b.txt", "/Users/a/Documents/b.txt"}, Case{"/", "b.txt", "/b.txt"},
                          Case{"/Users/a/", "b.txt", "/Users/a/b.txt"}, Case{"", "b.txt", ""}, Case{"/Users/a", "", ""}}) {
        EXPECT_EQ(joinedPath(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
    }
}

TEST(FileChangeRules, OperationPerType) {
    const std::pair<es_event_type_t, ProtectedOp> table[] = {
        {ES_EVENT_TYPE_AUTH_RENAME, ProtectedOp::Rename},         {ES_EVENT_TYPE_AUTH_UNLINK, ProtectedOp::Delete},
        {ES_EVENT_TYPE_AUTH_TRUNCATE, ProtectedOp::Truncate},     {ES_EVENT_TYPE_AUTH_LINK, ProtectedOp::Link},
        {ES_EVENT_TYPE_AUTH_CREATE, ProtectedOp::Create},         {ES_EVENT_TYPE_AUTH_SETATTRLIST, ProtectedOp::SetAttr},
        {ES_EVENT_TYPE_AUTH_SETEXTATTR, ProtectedOp::SetXattr},   {ES_EVENT_TYPE_AUTH_SETFLAGS, ProtectedOp::SetAttr},
        {ES_EVENT_TYPE_AUTH_SETMODE, ProtectedOp::Chmod},         {ES_EVENT_TYPE_AUTH_SETOWNER, ProtectedOp::Chown},
        {ES_EVENT_TYPE_AUTH_CLONE, ProtectedOp::Clone},           {ES_EVENT_TYPE_AUTH_EXCHANGEDATA, ProtectedOp::ExchangeData},
        {ES_EVENT_TYPE_AUTH_SETACL, ProtectedOp::SetAcl},
    };
    for (const auto& [type, op] : table) EXPECT_EQ(protectedOpFor(type), op) << type;
    EXPECT_FALSE(protectedOpFor(ES_EVENT_TYPE_AUTH_OPEN));
    EXPECT_FALSE(protectedOpFor(ES_EVENT_TYPE_NOTIFY_CLOSE));
}

TEST(DlpFileChangePathRules, BackupNames) {
    struct Case {
        const char* path;
        bool backup;
    };
    for (const Case& c : {Case{"/Users/a/report.docx~", true}, Case{"/Users/a/draft.tmp.docx", true},
                          Case{"/Users/a/.oldnotes/x.txt", true}, Case{"/Users/a/x.bak", true},
                          Case{"/Users/a/x.backup", true}, Case{"/Users/a/.x.swp", true}, Case{"/Users/a/~x", false},
                          Case{"/Users/a/report.docx", false}, Case{"/Users/a/x.BAK", false}, Case{"", false}}) {
        EXPECT_EQ(isBackupName(c.path), c.backup) << c.path;
    }
}

TEST(DlpFileChangePathRules, TemporaryPlacesAndUserDestinations) {
    for (const char* path : {"/private/var/folders/ab/T/TemporaryItems/x1", "/Volumes/X/TemporaryItems/x",
                             "/Volumes/X/.Trashes/501/x", "/private/tmp/x"}) {
        EXPECT_TRUE(isTemporaryPlace(path)) << path;
    }
    for (const char* path : {"/Users/a/x", "/var/folders/x", "/tmpx/y"}) EXPECT_FALSE(isTemporaryPlace(path)) << path;

    EXPECT_TRUE(isUserDestination("/Users/a/Documents/report.docx"));
    EXPECT_FALSE(isUserDestination("/Users/a/Library/Caches/report.docx"));
    EXPECT_FALSE(isUserDestination("/Library/x"));
}

}  // namespace
