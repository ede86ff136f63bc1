/*
 * Compares event records by tying their members into tuples of references and comparing the
 * tuples, which goes member by member and down into nested records through the operators defined
 * here. The operators stand in the namespaces of their types, because the comparisons inside
 * tuple, vector, optional and variant find them by argument-dependent lookup. Parts come before
 * the records that contain them, up to the whole event at the end. A member added to a record has
 * to be added to its list here as well; nothing in the compiler points out a missing one.
 */
#pragma once
// Member-wise equality of the event records, for the tests only: the records themselves carry
// no comparison. Each lists every member, so a member missed by a conversion shows up as a
// difference.

#include <tuple>

#include "proto/EdrChannel.h"

namespace qorv {
// The tuple refers to the members of v and copies nothing, so it must not outlive the record it
// was made from.
inline auto members(const FileHashes& v) { return std::tie(v.sha256, v.md5, v.sha1); }
inline auto members(const _FILEINFO& v) {
    return std::tie(v.fileName, v.filePath, v.productName, v.fileExt, v.productVersionNum, v.companyName,
                    v.fileSizeInBytes, v.fileLen, v.lastWriteTime, v.bundleIdentifier);
}
inline auto members(const ZephBasicFileInfo& v) {
    return std::tie(v.fileName, v.filePath, v.fileExt, v.fileExtActualEvenAfterRenamed, v.sizeInBytes, v.dateCreated,
                    v.dateModified, v.folder, v.fileHashes);
}
inline bool operator==(const FileHashes& a, const FileHashes& b) { return members(a) == members(b); }
inline bool operator==(const _FILEINFO& a, const _FILEINFO& b) { return members(a) == members(b); }
inline bool operator==(const ZephBasicFileInfo& a, const ZephBasicFileInfo& b) { return members(a) == members(b); }
inline auto members(const ZephDocumentFileInfo& v) {
    // The base's nine members are joined with the document's own sixteen, otherwise a difference
    // in the inherited facts would go unseen. The cast selects the overload for the base; without
    // it the call would pick this very function, whose return type is not yet deduced, and fail to
    // compile.
    return std::tuple_cat(members(static_cast<const ZephBasicFileInfo&>(v)),
                          std::tie(v.title, v.subject, v.tagsArr, v.categoriesArr, v.comments, v.authorsArr,
                                   v.lastSavedBy, v.revisionNumber, v.versionNumber, v.programName, v.company,
                                   v.manager, v.mimeType, v.pageCount, v.wordCount, v.charCount));
}
inline bool operator==(const ZephDocumentFileInfo& a, const ZephDocumentFileInfo& b) {
    return members(a) == members(b);
}
inline bool operator==(const ZephFileInfo& a, const ZephFileInfo& b) {
    return std::tie(a.fileType, a.fileTypeActualEvenAfterModified, a.basicFileInfo, a.fileHashes, a.appFileInfo,
                    a.documentFileInfo) == std::tie(b.fileType, b.fileTypeActualEvenAfterModified, b.basicFileInfo,
                                                    b.fileHashes, b.appFileInfo, b.documentFileInfo);
}
}  // namespace qorv

// The type lives in the global namespace, so its operator does too; the comparison of package
// details further down reaches it through programInfo.
inline bool operator==(const ApplicationClass& a, const ApplicationClass& b) {
    auto m = [](const ApplicationClass& v) {
        return std::tie(v.displayName, v.installLocation, v.version, v.icon, v.uninstallStr, v.publisher, v.size,
                        v.installedOn, v.architecture);
    };
    return m(a) == m(b);
}

// The listed members are written with the prefix "v." because they expand inside the lambda, whose
// parameter has that name. The lambda is applied to both sides, so the two tuples cannot list
// different members. Use the macro in the namespace of the type.
#define ZEPH_MEMBERWISE_EQ(Type, ...)                                          \
    inline bool operator==(const Type& a, const Type& b) {                     \
        auto m = [](const Type& v) { return std::tie(__VA_ARGS__); };          \
        return m(a) == m(b);                                                   \
    }

namespace Edr {
// The telemetry is compared as JSON values, so the order in which keys were written does not
// matter, and a parsed 4 equals a 4 set from an int although the library stores them as unsigned
// and signed.
ZEPH_MEMBERWISE_EQ(Header, v.event_uid, v.time_unix_ms, v.agent_uid, v.hostname, v.user_name, v.user_id, v.endpoint,
                   v.org_id, v.platform, v.telemetry_info, v.severity_id, v.status_id, v.disposition_id,
                   v.matched_rule, v.is_notify, v.is_report, v.maximum_matches)
namespace Process {
// The parent's command line is in the list although it is not sent, so a decoded event that
// carried one would differ from the expected record.
ZEPH_MEMBERWISE_EQ(Details, v.eventType, v.appInfo, v.pid, v.cmdLine, v.parentAppInfo, v.parentPid, v.parentCmdLine,
                   v.createdTime, v.userName, v.parentUserName)
}
namespace File {
ZEPH_MEMBERWISE_EQ(Details, v.fileInfo, v.appInfo, v.eventType)
}
namespace Network {
ZEPH_MEMBERWISE_EQ(Node, v.ip, v.port, v.domain)
ZEPH_MEMBERWISE_EQ(ConnectInfo, v.protocol)
ZEPH_MEMBERWISE_EQ(Traffic, v.bytes_in, v.bytes_out, v.packets_in, v.packets_out)
ZEPH_MEMBERWISE_EQ(NetworkInfo, v.src, v.dst, v.connection, v.traffic)
ZEPH_MEMBERWISE_EQ(Details, v.info, v.eventType, v.appInfo, v.userName)
}  // namespace Network
namespace Package {
ZEPH_MEMBERWISE_EQ(Details, v.eventType, v.name, v.programInfo)
}
namespace NetworkInterface {
// Addresses sit in a vector, whose comparison checks the length and then the elements in order;
// the same addresses in another order count as different.
ZEPH_MEMBERWISE_EQ(Address, v.ip, v.family, v.prefix)
ZEPH_MEMBERWISE_EQ(Details, v.eventType, v.name, v.adapterId, v.description, v.macAddress, v.ifType, v.status, v.mtu,
                   v.linkSpeedBps, v.addresses, v.gateways, v.dnsServers)
}  // namespace NetworkInterface
namespace LogCollector {
ZEPH_MEMBERWISE_EQ(Details, v.source, v.location, v.message, v.extra)
}
namespace FileIntegrity {
// The previous attributes and the whodata are optionals: absent equals absent only, so a record
// present with default members differs from a missing one.
ZEPH_MEMBERWISE_EQ(Attributes, v.path, v.size, v.mtime_unix_ms, v.ctime_unix_ms, v.permissions, v.owner, v.group,
                   v.inode, v.sha256, v.is_directory, v.is_symlink)
ZEPH_MEMBERWISE_EQ(Whodata, v.user_id, v.user_name, v.process_name, v.process_id)
ZEPH_MEMBERWISE_EQ(RegistryValue, v.name, v.kind, v.data)
ZEPH_MEMBERWISE_EQ(Details, v.changeType, v.mode, v.attributes, v.previous, v.changedFields, v.whodata, v.contentDiff,
                   v.hive, v.regValues)
}  // namespace FileIntegrity
// The payload variants are equal only if they hold the same alternative and that alternative's
// members match. This needs the operators of the details types, hence the place after them.
ZEPH_MEMBERWISE_EQ(Event, v.header, v.category, v.payload)
ZEPH_MEMBERWISE_EQ(EventResponse, v.command, v.event, v.action_id, v.expires_at_ms, v.cursor, v.org_id, v.sign_key_id,
                   v.signature, v.target_kind, v.target_ref, v.triggering_event, v.expected_image_sha256,
                   v.expected_created_time, v.expected_proc_name, v.systemIsolate)
}  // namespace Edr

#undef ZEPH_MEMBERWISE_EQ
