/*
 * Decides whether path rules silence a message, either by the program that caused it or by the
 * paths it acts on. eventTargetPaths reduces an event to a list of paths, which mutedByTargets
 * tests, while mutedByInitiator looks only at the acting process's executable. Each of the two
 * skips rules of the other's kinds, so one mixed list can serve both. Nothing is kept between
 * calls.
 */
#include "platform/es/MuteRules.h"

#include <cstring>

namespace platform::es {

namespace {

// The view borrows the token's bytes, so it must not outlive the message.
std::string_view text(const es_string_token_t& token) {
    return token.data == nullptr ? std::string_view{} : std::string_view(token.data, token.length);
}

void addFile(std::vector<std::string>& paths, const es_file_t* file) {
    if (file != nullptr && file->path.data != nullptr) paths.emplace_back(text(file->path));
}

// Builds the path of a file given as directory and name, adding a slash only where needed: /tmp
// and a give /tmp/a, while / and a give /a. If either part is missing, no path is added.
void addJoined(std::vector<std::string>& paths, const es_file_t* dir, const es_string_token_t& name) {
    if (dir == nullptr || dir->path.data == nullptr || name.data == nullptr) return;
    std::string joined(text(dir->path));
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += text(name);
    paths.push_back(std::move(joined));
}

void addProcess(std::vector<std::string>& paths, const es_process_t* process) {
    if (process != nullptr) addFile(paths, process->executable);
}

// A prefix is compared by characters, not by path components: /tmp/a also covers /tmp/ab, while
// /tmp/ doesn't cover /tmpfile.
bool matches(const PathMute& mute, std::string_view path, bool literal) {
    return literal ? path == mute.path : path.starts_with(mute.path);
}

}  // namespace

std::vector<std::string> eventTargetPaths(const es_message_t& message) {
    std::vector<std::string> paths;
    const es_events_t& event = message.event;
    switch (message.event_type) {
        case ES_EVENT_TYPE_AUTH_EXEC:
        case ES_EVENT_TYPE_NOTIFY_EXEC:
            // The target of an exec is a process, as it is for a signal, so its executable's path
            // stands for it.
            addProcess(paths, event.exec.target);
            break;
        case ES_EVENT_TYPE_AUTH_OPEN:
            addFile(paths, event.open.file);
            break;
        case ES_EVENT_TYPE_AUTH_MOUNT:
            if (event.mount.statfs != nullptr) {
                // strnlen stops at the array's end, so a name that fills it without a terminating
                // zero is still read within bounds.
                paths.emplace_back(event.mount.statfs->f_mntonname,
                                   strnlen(event.mount.statfs->f_mntonname, sizeof(event.mount.statfs->f_mntonname)));
            }
            break;
        case ES_EVENT_TYPE_AUTH_RENAME:
        case ES_EVENT_TYPE_NOTIFY_RENAME:
            // A rename yields both source and destination, and mutedByTargets wants each of them
            // covered.
            addFile(paths, event.rename.source);
            if (event.rename.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) {
                addFile(paths, event.rename.destination.existing_file);
            } else {
                addJoined(paths, event.rename.destination.new_path.dir, event.rename.destination.new_path.filename);
            }
            break;
        case ES_EVENT_TYPE_AUTH_SIGNAL:
            addProcess(paths, event.signal.target);
            break;
        case ES_EVENT_TYPE_AUTH_UNLINK:
            // parent_dir isn't listed, so a rule has to match the path of the unlinked file
            // itself.
            addFile(paths, event.unlink.target);
            break;
        case ES_EVENT_TYPE_NOTIFY_CLOSE:
            addFile(paths, event.close.target);
            break;
        case ES_EVENT_TYPE_AUTH_TRUNCATE:
            addFile(paths, event.truncate.target);
            break;
        case ES_EVENT_TYPE_AUTH_LINK:
            addFile(paths, event.link.source);
            addJoined(paths, event.link.target_dir, event.link.target_filename);
            break;
        case ES_EVENT_TYPE_AUTH_CREATE:
            if (event.create.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) {
                addFile(paths, event.create.destination.existing_file);
            } else {
                addJoined(paths, event.create.destination.new_path.dir, event.create.destination.new_path.filename);
            }
            break;
        case ES_EVENT_TYPE_AUTH_SETATTRLIST:
            addFile(paths, event.setattrlist.target);
            break;
        case ES_EVENT_TYPE_AUTH_SETEXTATTR:
            addFile(paths, event.setextattr.target);
            break;
        case ES_EVENT_TYPE_AUTH_SETFLAGS:
            addFile(paths, event.setflags.target);
            break;
        case ES_EVENT_TYPE_AUTH_SETMODE:
            addFile(paths, event.setmode.target);
            break;
        case ES_EVENT_TYPE_AUTH_SETOWNER:
            addFile(paths, event.setowner.target);
            break;
        case ES_EVENT_TYPE_AUTH_CLONE:
            addFile(paths, event.clone.source);
            addJoined(paths, event.clone.target_dir, event.clone.target_name);
            break;
        case ES_EVENT_TYPE_AUTH_EXCHANGEDATA:
            addFile(paths, event.exchangedata.file1);
            addFile(paths, event.exchangedata.file2);
            break;
        case ES_EVENT_TYPE_AUTH_SETACL:
            addFile(paths, event.setacl.target);
            break;
        default:
            break;
    }
    return paths;
}

// One matching rule is enough here, and a message without a process or executable is never muted.
bool mutedByInitiator(const std::vector<PathMute>& mutes, const es_message_t& message) {
    if (message.process == nullptr || message.process->executable == nullptr) return false;
    const std::string_view path = text(message.process->executable->path);
    for (const PathMute& mute : mutes) {
        if (mute.type == ES_MUTE_PATH_TYPE_LITERAL && matches(mute, path, true)) return true;
        if (mute.type == ES_MUTE_PATH_TYPE_PREFIX && matches(mute, path, false)) return true;
    }
    return false;
}

bool mutedByTargets(const std::vector<PathMute>& mutes, const es_message_t& message) {
    const std::vector<std::string> targets = eventTargetPaths(message);
    // Without this check the loop would be skipped and a message with no target paths would count
    // as muted.
    if (targets.empty()) return false;
    for (const std::string& target : targets) {
        bool muted = false;
        for (const PathMute& mute : mutes) {
            if ((mute.type == ES_MUTE_PATH_TYPE_TARGET_LITERAL && matches(mute, target, true)) ||
                (mute.type == ES_MUTE_PATH_TYPE_TARGET_PREFIX && matches(mute, target, false))) {
                muted = true;
                break;
            }
        }
        // One uncovered path is enough to let the message through: with /tmp/ as the sole target
        // prefix, a rename from /tmp/a to /etc/b isn't muted.
        if (!muted) return false;
    }
    return true;
}

}  // namespace platform::es
