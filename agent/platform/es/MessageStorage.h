#pragma once
// One Endpoint Security message with every record it points to, deep-copied into storage this
// object owns (strings included, each zero-terminated). The service hands handlers messages from
// here and poisons the storage when the handler is done with it, so an AddressSanitizer build
// stops at the first read of a message that was not retained.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/es/EsRecords.h"

namespace platform::es {

class MessageStorage {
public:
    // A deep copy of `message`. Event bodies are copied for the types the stand-in builds (the
    // 22 the daemon subscribes to); any other type gets an empty body.
    static MessageStorage copyOf(const es_message_t& message);

    MessageStorage(MessageStorage&& other) noexcept;
    MessageStorage& operator=(MessageStorage&& other) noexcept;
    ~MessageStorage();

    const es_message_t& message() const { return *root_; }
    es_message_t& message() { return *root_; }

    // Marks every byte unreadable for AddressSanitizer (a no-op in other builds), and back.
    void poison();
    void unpoison();

private:
    MessageStorage() = default;

    struct Chunk {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    void* allocate(std::size_t size, std::size_t alignment);
    template <typename T>
    T* place(const T& value);
    es_string_token_t copyToken(es_string_token_t token);
    es_file_t* copyFile(const es_file_t* file);
    es_process_t* copyProcess(const es_process_t* process);
    void copyEvent(es_message_t& copy);

    std::vector<Chunk> chunks_;
    es_message_t* root_ = nullptr;
    bool poisoned_ = false;
};

}  // namespace platform::es
