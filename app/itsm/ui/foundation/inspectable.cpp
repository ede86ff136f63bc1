#include "app/itsm/ui/foundation/inspectable.h"

bool itsmInspectable(const QObject* object) {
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
