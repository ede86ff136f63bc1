/*
 * Deep-copies an event message into heap chunks that one object owns, so the copy can outlive the
 * sender's memory. copyOf places the message record first, then swaps the pointers in it for
 * copies in the same storage, with copyEvent choosing the body by event type. allocate carves the
 * records one after another from the chunks, and they are freed together with them, never singly.
 * Poisoning marks those chunks for AddressSanitizer and has to be lifted before they go back to
 * the allocator.
 */
#include "platform/es/MessageStorage.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__; should
// both hold, the two identical definitions don't clash.
#define ZEPH_ES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEPH_ES_ASAN 1
#endif

#ifdef ZEPH_ES_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace platform::es {

namespace {

// The least size of a chunk; a larger request gets a chunk of exactly its own size.
constexpr std::size_t kChunkSize = 2048;

}  // namespace

// Moving the vector hands over the heap buffers without relocating them, so root_ and the pointers
// inside the records stay valid. The poisoned flag goes along because the marking belongs to the
// buffers, not to the object.
MessageStorage::MessageStorage(MessageStorage&& other) noexcept
    : chunks_(std::move(other.chunks_)), root_(other.root_), poisoned_(other.poisoned_) {
    other.chunks_.clear();
    other.root_ = nullptr;
    other.poisoned_ = false;
}

MessageStorage& MessageStorage::operator=(MessageStorage&& other) noexcept {
    if (this != &other) {
        unpoison();  // the allocator gets its memory back readable
        chunks_ = std::move(other.chunks_);
        root_ = other.root_;
        poisoned_ = other.poisoned_;
        other.chunks_.clear();
        other.root_ = nullptr;
        other.poisoned_ = false;
    }
    return *this;
}

MessageStorage::~MessageStorage() { unpoison(); }

void MessageStorage::poison() {
#ifdef ZEPH_ES_ASAN
    // Covers the whole chunk, its unused tail included. The Chunk entries lie outside these
    // buffers, so unpoison can still walk them.
    for (const Chunk& chunk : chunks_) ASAN_POISON_MEMORY_REGION(chunk.bytes.get(), chunk.size);
#endif
    poisoned_ = true;
}

void MessageStorage::unpoison() {
    if (!poisoned_) return;
#ifdef ZEPH_ES_ASAN
    for (const Chunk& chunk : chunks_) ASAN_UNPOISON_MEMORY_REGION(chunk.bytes.get(), chunk.size);
#endif
    poisoned_ = false;
}

// Tries the last chunk only, so the tail of an earlier one stays unused. A chunk's bytes never
// move, so pointers given out before survive later calls.
void* MessageStorage::allocate(std::size_t size, std::size_t alignment) {
    if (!chunks_.empty()) {
        Chunk& last = chunks_.back();
        // Rounds the first free offset up to the alignment: with 13 bytes used and alignment 8,
        // (13 + 7) / 8 * 8 = 16, so 3 bytes are skipped.
        const std::size_t start = (last.used + alignment - 1) / alignment * alignment;
        if (start + size <= last.size) {
            last.used = start + size;
            return last.bytes.get() + start;
        }
    }
    // new[] aligns to the default new alignment, which covers every record here.
    Chunk chunk;
    chunk.size = std::max(kChunkSize, size);
    chunk.bytes = std::make_unique<std::byte[]>(chunk.size);
    chunk.used = size;
    chunks_.push_back(std::move(chunk));
    return chunks_.back().bytes.get();
}

// Copies one record flat: pointers in it still lead to the sender's memory until the caller
// replaces them. No destructor runs for it later, since the chunk releases plain bytes.
template <typename T>
T* MessageStorage::place(const T& value) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return new (allocate(sizeof(T), alignof(T))) T(value);
}

// A token with null data loses its length as well, while an empty one with non-null data still
// gets a byte for the zero and so stays non-null.
es_string_token_t MessageStorage::copyToken(es_string_token_t token) {
    if (token.data == nullptr) return {0, nullptr};
    auto* bytes = static_cast<char*>(allocate(token.length + 1, 1));
    std::memcpy(bytes, token.data, token.length);
    bytes[token.length] = '\0';
    return {token.length, bytes};
}

es_file_t* MessageStorage::copyFile(const es_file_t* file) {
    if (file == nullptr) return nullptr;
    es_file_t* copy = place(*file);
    copy->path = copyToken(file->path);
    return copy;
}

// The flat copy brings over the plain fields; the strings and files are then replaced one by one.
// A missing executable or tty stays null, since copyFile passes null through.
es_process_t* MessageStorage::copyProcess(const es_process_t* process) {
    if (process == nullptr) return nullptr;
    es_process_t* copy = place(*process);
    copy->signing_id = copyToken(process->signing_id);
    copy->team_id = copyToken(process->team_id);
    copy->executable = copyFile(process->executable);
    copy->tty = copyFile(process->tty);
    return copy;
}

MessageStorage MessageStorage::copyOf(const es_message_t& message) {
    MessageStorage storage;
    es_message_t* copy = storage.place(message);
    storage.root_ = copy;
    copy->process = storage.copyProcess(message.process);
    copy->thread = message.thread == nullptr ? nullptr : storage.place(*message.thread);
    storage.copyEvent(*copy);
    return storage;
}

// `copy.event` still holds the sender's pointers; each is replaced by a pointer into this storage.
void MessageStorage::copyEvent(es_message_t& copy) {
    es_events_t& event = copy.event;
    // event_type alone decides which body is touched; following the pointers of another body would
    // read unrelated bytes as addresses.
    switch (copy.event_type) {
        case ES_EVENT_TYPE_AUTH_EXEC:
        case ES_EVENT_TYPE_NOTIFY_EXEC: {
            es_event_exec_t& exec = event.exec;
            exec.target = copyProcess(exec.target);
            exec.script = copyFile(exec.script);
            exec.cwd = copyFile(exec.cwd);
            auto copyTokens = [this](const es_string_token_t* tokens, std::uint32_t count) -> es_string_token_t* {
                // A null list or a zero count gives a null list, and the code below then zeroes
                // the count, so a count never promises entries that aren't there.
                if (tokens == nullptr || count == 0) return nullptr;
                auto* list = static_cast<es_string_token_t*>(
                    allocate(sizeof(es_string_token_t) * count, alignof(es_string_token_t)));
                for (std::uint32_t i = 0; i < count; ++i) list[i] = copyToken(tokens[i]);
                return list;
            };
            exec.args = copyTokens(exec.args, exec.arg_count);
            if (exec.args == nullptr) exec.arg_count = 0;
            exec.envs = copyTokens(exec.envs, exec.env_count);
            if (exec.envs == nullptr) exec.env_count = 0;
            if (exec.fds != nullptr && exec.fd_count != 0) {
                auto* fds = static_cast<es_fd_t*>(allocate(sizeof(es_fd_t) * exec.fd_count, alignof(es_fd_t)));
                // Descriptor entries are copied byte for byte; unlike with the tokens, nothing in
                // them is followed.
                std::memcpy(static_cast<void*>(fds), exec.fds, sizeof(es_fd_t) * exec.fd_count);
                exec.fds = fds;
            } else {
                exec.fds = nullptr;
                exec.fd_count = 0;
            }
            return;
        }
        case ES_EVENT_TYPE_AUTH_OPEN:
            event.open.file = copyFile(event.open.file);
            return;
        case ES_EVENT_TYPE_AUTH_MOUNT:
            // The mount path that eventTargetPaths reads is an array inside this record, so the
            // flat copy carries it along.
            event.mount.statfs = event.mount.statfs == nullptr ? nullptr : place(*event.mount.statfs);
            return;
        case ES_EVENT_TYPE_AUTH_RENAME:
        case ES_EVENT_TYPE_NOTIFY_RENAME:
            event.rename.source = copyFile(event.rename.source);
            // destination_type tells whether the destination is a file record or a directory plus
            // a new name, and only that form may be read. A rename to a fresh /b/y arrives as dir
            // /b and filename y.
            if (event.rename.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) {
                event.rename.destination.existing_file = copyFile(event.rename.destination.existing_file);
            } else {
                event.rename.destination.new_path.dir = copyFile(event.rename.destination.new_path.dir);
                event.rename.destination.new_path.filename = copyToken(event.rename.destination.new_path.filename);
            }
            return;
        case ES_EVENT_TYPE_AUTH_SIGNAL:
            event.signal.target = copyProcess(event.signal.target);
            return;
        case ES_EVENT_TYPE_AUTH_UNLINK:
            event.unlink.target = copyFile(event.unlink.target);
            event.unlink.parent_dir = copyFile(event.unlink.parent_dir);
            return;
        case ES_EVENT_TYPE_NOTIFY_EXIT:
            // The exit body came over with the message record and is left as it is.
            return;
        case ES_EVENT_TYPE_NOTIFY_CLOSE:
            event.close.target = copyFile(event.close.target);
            return;
        case ES_EVENT_TYPE_AUTH_TRUNCATE:
            event.truncate.target = copyFile(event.truncate.target);
            return;
        case ES_EVENT_TYPE_AUTH_LINK:
            event.link.source = copyFile(event.link.source);
            event.link.target_dir = copyFile(event.link.target_dir);
            event.link.target_filename = copyToken(event.link.target_filename);
            return;
        case ES_EVENT_TYPE_AUTH_CREATE:
            if (event.create.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) {
                event.create.destination.existing_file = copyFile(event.create.destination.existing_file);
            } else {
                event.create.destination.new_path.dir = copyFile(event.create.destination.new_path.dir);
                event.create.destination.new_path.filename = copyToken(event.create.destination.new_path.filename);
            }
            return;
        case ES_EVENT_TYPE_AUTH_SETATTRLIST:
            event.setattrlist.target = copyFile(event.setattrlist.target);
            return;
        case ES_EVENT_TYPE_AUTH_SETEXTATTR:
            event.setextattr.target = copyFile(event.setextattr.target);
            event.setextattr.extattr = copyToken(event.setextattr.extattr);
            return;
        case ES_EVENT_TYPE_AUTH_SETFLAGS:
            event.setflags.target = copyFile(event.setflags.target);
            return;
        case ES_EVENT_TYPE_AUTH_SETMODE:
            event.setmode.target = copyFile(event.setmode.target);
            return;
        case ES_EVENT_TYPE_AUTH_SETOWNER:
            event.setowner.target = copyFile(event.setowner.target);
            return;
        case ES_EVENT_TYPE_AUTH_CLONE:
            event.clone.source = copyFile(event.clone.source);
            event.clone.target_dir = copyFile(event.clone.target_dir);
            event.clone.target_name = copyToken(event.clone.target_name);
            return;
        case ES_EVENT_TYPE_AUTH_EXCHANGEDATA:
            event.exchangedata.file1 = copyFile(event.exchangedata.file1);
            event.exchangedata.file2 = copyFile(event.exchangedata.file2);
            return;
        case ES_EVENT_TYPE_AUTH_SETACL:
            event.setacl.target = copyFile(event.setacl.target);
            // The list itself is opaque to the stand-in and never carried.
            event.setacl.acl.set = nullptr;
            return;
        case ES_EVENT_TYPE_AUTH_IOKIT_OPEN:
            event.iokit_open.user_client_class = copyToken(event.iokit_open.user_client_class);
            return;
        default:
            // Clears the body of a type not handled above, so that it keeps no pointer to the
            // sender's memory.
            event = es_events_t{};
            return;
    }
}

}  // namespace platform::es
