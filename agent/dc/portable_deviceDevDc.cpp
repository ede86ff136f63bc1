/*
 * Finds portable devices on the USB bus and detaches the kernel drivers of those the policy
 * blocks. Each sweep opens its own libusb context, picks the devices whose interfaces look
 * portable, fills a record with their ids, name and serial number, and asks the rule evaluator
 * about each one. A device that cannot be described or opened is skipped and the walk goes on,
 * while an exception ends the walk and is reported. The global action set by the policy read feeds
 * every decision.
 */
#include "dc/portable_deviceDevDc.h"

#include <memory>

#include "dc/BlockNotice.h"
#include "dc/DeviceRuleEvaluator.h"
#include "dc/PortableManager.h"
#include "log.h"
#include "notification/NotificationService.h"
#include "notifier.h"
#include "notifier/NoticeSink.h"
#include "platform/usb/UsbHandles.h"

using namespace platform::usb;

namespace {

constexpr std::uint8_t kClassCommunications = 2;
constexpr std::uint8_t kSubclassAbstractControl = 2;
constexpr std::uint8_t kSubclassEthernetControl = 6;
constexpr std::uint8_t kClassStillImage = 6;

// Communications interfaces match on class and subclass with any protocol, while still-image ones
// must match on all three numbers. So 2/6/0 and 6/1/1 pass, but 6/1/2 does not.
bool isPortableSetting(const UsbInterfaceSetting& setting) {
    if (setting.bInterfaceClass == kClassCommunications) {
        return setting.bInterfaceSubClass == kSubclassAbstractControl || setting.bInterfaceSubClass == kSubclassEthernetControl;
    }
    return setting.bInterfaceClass == kClassStillImage && setting.bInterfaceSubClass == 1 && setting.bInterfaceProtocol == 1;
}

}  // namespace

portable_deviceDevDc::portable_deviceDevDc(PortableDeviceParts parts) : Dc("Portable"), parts_(std::move(parts)) {}

// Detaches or restores nothing; it takes the module lock and returns.
void portable_deviceDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void portable_deviceDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

// Walks the bus on each call and keeps no record of devices already handled, so one plugged in
// since the last pass is found by the next.
void portable_deviceDevDc::applyPolicy() { processDevice(); }

// The global action fills two arguments of the evaluator, and the message text it is given is
// dropped.
ACTION_WITH_OTHER_INFO portable_deviceDevDc::getActionTypeForportable_device(qorv::dc::ZephDeviceBase* device,
                                                                             const nlohmann::json& policyDocument) {
    const auto action = static_cast<ACTION_TO_APPLY>(getGlobalAction());
    std::string message;
    return qorv::dc_evaluator::getActionForPortable(policyDocument, device, Dc::getDcPolicyId(), action, action, message);
}

// One matching setting is enough. A device whose descriptors cannot be read counts as not
// portable, so the sweep leaves it alone.
bool portable_deviceDevDc::isMobileDevice(UsbDevice device) {
    UsbDeviceDescriptor descriptor;
    UsbConfigDescriptor config;
    if (parts_.usb.getDeviceDescriptor(device, descriptor) != LIBUSB_SUCCESS) return false;
    // Only the configuration at index 0 is looked at, whereas detachKernelDrivers goes through all
    // of them.
    if (parts_.usb.getConfigDescriptor(device, 0, config) != LIBUSB_SUCCESS) return false;
    for (const auto& interface : config.interface) {
        for (const auto& setting : interface.altsetting) {
            if (isPortableSetting(setting)) return true;
        }
    }
    return false;
}

// The handle must be open and belong to the same device as the descriptor, whose configuration
// count bounds the walk.
void portable_deviceDevDc::detachKernelDrivers(UsbDevice device, UsbDeviceHandle handle, const UsbDeviceDescriptor& descriptor) {
    for (std::uint8_t index = 0; index < descriptor.bNumConfigurations; ++index) {
        UsbConfigDescriptor config;
        // One unreadable configuration is passed over so that the drivers of the others are still
        // detached.
        if (parts_.usb.getConfigDescriptor(device, index, config) != LIBUSB_SUCCESS) continue;
        for (const auto& interface : config.interface) {
            for (const auto& setting : interface.altsetting) {
                const int number = setting.bInterfaceNumber;
                // libusb answers 1 for an active driver, 0 for none and a negative code on error,
                // so both of the latter are skipped. Alternate settings share their interface's
                // number: with three settings the question is asked three times, and once the
                // first detach succeeds the other two normally find no driver.
                if (parts_.usb.kernelDriverActive(handle, number) != 1) continue;
                if (parts_.usb.detachKernelDriver(handle, number) != LIBUSB_SUCCESS) {
                    LOG_ERROR(LOGGER_DC, "ERROR Failed to detach kernel driver from interface [{}]", number);
                } else {
                    LOG_INFO(LOGGER_DC, "INFO: Kernel driver detached for VID: [{}], PID: [{}], interface [{}]", descriptor.idVendor,
                             descriptor.idProduct, number);
                }
            }
        }
    }
}

void portable_deviceDevDc::processDevice() {
    // The context is declared before the device list because locals are destroyed in reverse
    // order: the list has to go while its context still exists.
    ScopedUsbContext context(parts_.usb);
    if (context.status() != LIBUSB_SUCCESS) {
        LOG_ERROR(LOGGER_DC, "ERROR Failed to initialize libusb at Func [{}:{}]", "processDevice", __LINE__);
        return;
    }
    ScopedUsbDeviceList list(parts_.usb, context.get());
    if (!list.ok()) {
        LOG_ERROR(LOGGER_DC, "ERROR Failed to get device list at Func [{}:{}]", "processDevice", __LINE__);
        return;
    }
    PortableManager manager(platform::hw::systemDeviceRegistry(), parts_.usb);
    try {
        const auto& devices = list.devices();
        for (std::size_t index = 0; index < devices.size(); ++index) {
            const UsbDevice device = devices[index];
            // Filtering comes first, so the other USB devices are never opened or judged by this
            // loop.
            if (!isMobileDevice(device)) continue;
            DRIVE_LETTER_DEVICE_INFO1 info;
            unsigned vid = 0;
            unsigned pid = 0;
            if (!manager.getLibDeviceInfo(device, vid, pid, info.serialNumber, info.deviceName)) {
                LOG_INFO(LOGGER_DC, "INFO: Skipping device at index [{}]: no device information", index);
                continue;
            }
            info.vid = vid;
            info.pid = pid;
            auto record = std::make_shared<qorv::dc::ZephDevicePortable>();
            record->setDeviceName("");
            record->setPid(info.pid);
            record->setVid(info.vid);
            record->setDeviceName(info.deviceName);
            record->setSerialNum(info.serialNumber);

            // Needed later for the number of configurations that detachKernelDrivers walks.
            UsbDeviceDescriptor descriptor;
            if (parts_.usb.getDeviceDescriptor(device, descriptor) != LIBUSB_SUCCESS) {
                LOG_INFO(LOGGER_DC, "INFO: No device descriptor for VID: [{}], PID: [{}]; skipped", vid, pid);
                continue;
            }
            // Opened before the decision, so a device that cannot be opened gets no verdict and no
            // notice. The handle is scoped to one iteration.
            ScopedUsbDeviceHandle handle(parts_.usb, device);
            if (!handle.isOpen()) {
                LOG_INFO(LOGGER_DC, "INFO: Cannot open device VID: [{}], PID: [{}]; skipped", vid, pid);
                continue;
            }
            // Fetched again for each device, so a policy that changes during the walk applies from
            // the next device on.
            const nlohmann::json document = parts_.policyDocument();
            const ACTION_WITH_OTHER_INFO decision = getActionTypeForportable_device(record.get(), document);
            // Verdicts other than block leave the device as it is; this loop does not reattach
            // drivers.
            if (decision.action == ACTION_BLOCK) {
                LOG_INFO(LOGGER_DC, "INFO: Blocking device VID: [{}], PID: [{}]", vid, pid);
                noticeSink().notify(notification::NotificationService::getInstance()
                                        .getMessage(notification::NotificationType::PortableDeviceBlocked, nullptr, std::string())
                                        .toSingleLine());
                detachKernelDrivers(device, handle.get(), descriptor);
                showNotification();
                LOG_INFO(LOGGER_DC, "INFO: Block applied for VID: [{}], PID: [{}]", vid, pid);
            }
            handle.close();
        }
    } catch (const std::exception& e) {
        // Ends the walk; the open device was closed on the way out.
        const std::string error =
            "Exception in Portable storage device handling at line [" + std::to_string(__LINE__) + "]: " + e.what();
        LOG_ERROR(LOGGER_DC, "ERROR: [{}]", error);
        notifier::notifyToSentry(error);
    }
}

void portable_deviceDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    // Compares the action just read with the one from the previous read, which is why
    // showNotification runs after readGlobalAction.
    if (readGlobalAction(document, "portable_device", "Portable_device")) showNotification();
}

void portable_deviceDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "portable_device Global action: [{}]", actionName(getGlobalAction())); }

void portable_deviceDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::PortableDeviceBlocked, "PortableM", "Notification sent: Portable Device has been blocked", ""});
}
