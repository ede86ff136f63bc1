#pragma once
// Application-wide event filters and accessibility factories see every object in the process,
// the web engine's included. Those are built without run-time type information, so a
// dynamic_cast on one, or any call the sanitizer's type check follows, reads a type record that
// does not exist and crashes. Code that sees foreign objects looks into one only when its class
// carries that record.

#include <QObject>

inline bool itsmInspectable(const QObject* object) {
    if (object == nullptr) return false;
#if defined(__GXX_ABI_VERSION)
    // In the Itanium C++ ABI (Linux and macOS) the word before a vtable's first entry points to
    // the class's type_info; a class compiled without RTTI leaves it null. Read as raw words so
    // no type check runs on the object itself.
    const void* const* vtable = *reinterpret_cast<const void* const* const*>(object);
    return vtable != nullptr && vtable[-1] != nullptr;
#else
    return true;
#endif
}
