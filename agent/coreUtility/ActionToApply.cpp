/*
 * Looks up verdict names in a table whose entries follow the enumerator values from 0.
 */
#include "coreUtility/ActionToApply.h"

#include "coreUtility/EnumNames.h"

namespace {

constexpr auto kActionNames = zeph::makeEnumNameTable<ACTION_TO_APPLY>(
    "ACTION_NONE", "ACTION_BLOCK", "ACTION_ALLOW", "ACTION_READ_ONLY", "ALLOW_AND_MONITOR");
// A missing or extra earlier name would shift the last one off 4 and stop the build.
static_assert(kActionNames.nameOf(ALLOW_AND_MONITOR) == "ALLOW_AND_MONITOR");

}  // namespace

std::string_view actionName(int action) noexcept { return kActionNames.nameOf(static_cast<ACTION_TO_APPLY>(action)); }
