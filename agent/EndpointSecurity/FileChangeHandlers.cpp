/*
 * Answers file-change events by asking self-protection about each path the event touches, then
 * running the data-loss follow-up when that feature is active. The path checks come first and a
 * refusal returns at once, so a refused change never reaches a follow-up. Paths come from the
 * message through the rules in FileChangeRules, and the event type selects the operation asked
 * about. Of the follow-ups, only the clone's can change the verdict.
 */
#include "EndpointSecurity/FileChangeHandlers.h"

#include <string>

#include "EndpointSecurity/DlpFileChangeFollowUps.h"
#include "EndpointSecurity/EsText.h"
#include "EndpointSecurity/FileChangeRules.h"

namespace {

bool refused(const es_message_t& message, RouterServices& services, const std::string& path) {
    // True means deny. The optional is dereferenced unchecked, so this may be called only for
    // event types that protectedOpFor maps; the two notify handlers below must not use it.
    return services.enforceSelfProtection(&message, path, *protectedOpFor(message.event_type));
}

// One path asked about; the answer is the refusal or allow.
es_auth_result_t guardOnePath(const es_message_t& message, RouterServices& services, const es_file_t* file) {
    // The question is asked even when the path comes out empty, unlike the joined targets below,
    // which are skipped.
    return refused(message, services, esFilePath(file)) ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW;
}

// A source and a new name in a folder (link, clone): the source is asked first, the joined target
// only when it has a folder or a name.
bool sourceOrTargetRefused(const es_message_t& message, RouterServices& services, const es_file_t* source,
                           const es_file_t* targetDir, const es_string_token_t& targetName) {
    if (refused(message, services, esFilePath(source))) return true;
    // joinedPath gives an empty result unless both the folder and the name are non-empty, so a
    // target lacking either is not asked about and the source's answer stands.
    const std::string target = joinedPath(esFilePath(targetDir), esText(targetName));
    return !target.empty() && refused(message, services, target);
}

}  // namespace

es_auth_result_t handleAuthRename(const es_message_t& message, RouterServices& services) {
    const es_event_rename_t& rename = message.event.rename;
    if (refused(message, services, esFilePath(rename.source))) return ES_AUTH_RESULT_DENY;
    const DestinationPath destination = renameDestination(rename);
    // Moving a file onto a protected path would replace it, so the destination is asked about as
    // well as the source. The presence flag, not an empty path, decides whether this check is
    // made.
    if (destination.present && refused(message, services, destination.path)) return ES_AUTH_RESULT_DENY;
    // Runs only after both checks have passed, and its outcome does not affect the answer.
    if (services.endpointDlpActive()) renameScan(message, services);
    return ES_AUTH_RESULT_ALLOW;
}

es_auth_result_t handleAuthUnlink(const es_message_t& message, RouterServices& services) {
    return guardOnePath(message, services, message.event.unlink.target);
}

es_auth_result_t handleAuthTruncate(const es_message_t& message, RouterServices& services) {
    return guardOnePath(message, services, message.event.truncate.target);
}

es_auth_result_t handleAuthLink(const es_message_t& message, RouterServices& services) {
    const es_event_link_t& link = message.event.link;
    if (sourceOrTargetRefused(message, services, link.source, link.target_dir, link.target_filename)) {
        return ES_AUTH_RESULT_DENY;
    }
    if (services.endpointDlpActive()) linkFollowUp(message, services);
    return ES_AUTH_RESULT_ALLOW;
}

es_auth_result_t handleAuthCreate(const es_message_t& message, RouterServices& services) {
    const std::string path = createDestination(message.event.create);
    // An empty path means no destination could be built from the message; the create is then
    // allowed without asking.
    if (!path.empty() && refused(message, services, path)) return ES_AUTH_RESULT_DENY;
    return ES_AUTH_RESULT_ALLOW;
}

es_auth_result_t handleAuthSetattrlist(const es_message_t& message, RouterServices& services) {
    return guardOnePath(message, services, message.event.setattrlist.target);
}

es_auth_result_t handleAuthSetextattr(const es_message_t& message, RouterServices& services) {
    const es_event_setextattr_t& setextattr = message.event.setextattr;
    // The attribute name is tested before the file, so an allowed attribute may be set even on a
    // protected path.
    if (services.isAllowedExtendedAttribute(esText(setextattr.extattr))) return ES_AUTH_RESULT_ALLOW;
    return guardOnePath(message, services, setextattr.target);
}

es_auth_result_t handleAuthSetflags(const es_message_t& message, RouterServices& services) {
    return guardOnePath(message, services, message.event.setflags.target);
}

es_auth_result_t handleAuthSetmode(const es_message_t& message, RouterServices& services) {
    return guardOnePath(message, services, message.event.setmode.target);
}

es_auth_result_t handleAuthSetowner(const es_message_t& message, RouterServices& services) {
    return guardOnePath(message, services, message.event.setowner.target);
}

es_auth_result_t handleAuthClone(const es_message_t& message, RouterServices& services) {
    const es_event_clone_t& clone = message.event.clone;
    if (sourceOrTargetRefused(message, services, clone.source, clone.target_dir, clone.target_name)) {
        return ES_AUTH_RESULT_DENY;
    }
    // Unlike the rename and link follow-ups, this one supplies the verdict, so a clone that passed
    // self-protection can still be denied here.
    return services.endpointDlpActive() ? cloneDecision(message, services) : ES_AUTH_RESULT_ALLOW;
}

es_auth_result_t handleAuthExchangedata(const es_message_t& message, RouterServices& services) {
    const es_event_exchangedata_t& exchange = message.event.exchangedata;
    // An exchange swaps the contents of both files, so each one is asked about and either refusal
    // denies the whole operation.
    if (refused(message, services, esFilePath(exchange.file1))) return ES_AUTH_RESULT_DENY;
    if (guardOnePath(message, services, exchange.file2) == ES_AUTH_RESULT_DENY) return ES_AUTH_RESULT_DENY;
    if (services.endpointDlpActive()) exchangeFollowUp(message, services);
    return ES_AUTH_RESULT_ALLOW;
}

es_auth_result_t handleAuthSetacl(const es_message_t& message, RouterServices& services) {
    return guardOnePath(message, services, message.event.setacl.target);
}

es_auth_result_t handleNotifyClose(const es_message_t& message, RouterServices& services) {
    // The close has already happened, so there is nothing to refuse; the allow only satisfies the
    // common handler signature.
    if (services.endpointDlpActive()) closeScan(message, services);
    return ES_AUTH_RESULT_ALLOW;
}

es_auth_result_t handleNotifyRename(const es_message_t& message, RouterServices&) {
    // Tracking runs whether or not the data-loss feature is active, which is why the services go
    // unused.
    trackRename(message);
    return ES_AUTH_RESULT_ALLOW;
}
