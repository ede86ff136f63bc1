/*
 * Maps device kinds to their enumerator names and clears the identity fields of a USB storage
 * record.
 */
#include "dc/ZephDevice.h"

#include "coreUtility/EnumNames.h"

namespace qorv::dc {

namespace {
// Names stand in enumerator order after an empty one for 0, so kind 4 gives WEBCAM.
constexpr auto kDeviceTypeNames = zeph::makeEnumNameTable<ZEPH_DEVICE_TYPE_ENUM>(
    "", "USB_STG", "SERIAL_PORT", "PORTABLE_DEVICE", "WEBCAM", "PRINTER", "CD_DVD", "FLOPPY", "BLUETOOTH", "UNKNOWN");
}  // namespace

std::string_view deviceTypeName(std::uint32_t deviceType) noexcept {
    return kDeviceTypeNames.nameOf(static_cast<ZEPH_DEVICE_TYPE_ENUM>(deviceType));
}

void ZephDeviceUsbStg::reset() {
    deviceName.clear();
    serialNum.clear();
    deviceInstanceId.clear();
    vid = 0;
    pid = 0;
}

}  // namespace qorv::dc
