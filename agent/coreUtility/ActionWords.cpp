/*
 * Maps policy action words to verdicts. The shared comparison may throw; the public parser turns
 * that into a logged ACTION_NONE, which its caller can't tell from an unknown word.
 */
#include "coreUtility/ActionWords.h"

#include <boost/algorithm/string/predicate.hpp>

#include <exception>

#include "coreUtility/ExceptionText.h"
#include "log.h"

namespace coreUtility {
namespace detail {

ACTION_TO_APPLY actionForWord(const std::string& action) {
    // The digit forms are the codes themselves, written once per process.
    static const std::string blockDigit = std::to_string(ACTION_BLOCK);
    static const std::string allowDigit = std::to_string(ACTION_ALLOW);
    static const std::string readOnlyDigit = std::to_string(ACTION_READ_ONLY);

    // Taken once, so that all comparisons of this call use the same locale even if the global one
    // is replaced meanwhile.
    const std::locale locale;  // the global locale in force now
    const auto is = [&](const char* word) { return boost::algorithm::iequals(action, word, locale); };
    // Nothing is trimmed: "Block" and "1" match here, while " block" and "01" fall through to
    // ACTION_NONE.
    if (is("block") || is(blockDigit.c_str())) return ACTION_BLOCK;
    if (is("allow") || is(allowDigit.c_str())) return ACTION_ALLOW;
    if (is("readonly") || is(readOnlyDigit.c_str())) return ACTION_READ_ONLY;
    return ACTION_NONE;
}

}  // namespace detail

ACTION_TO_APPLY parseActionStr(std::string action) {
    try {
        return detail::actionForWord(action);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "{}", ZEPH_EXCEPTION_TEXT(e.what()));
    }
    return ACTION_NONE;
}

}  // namespace coreUtility
