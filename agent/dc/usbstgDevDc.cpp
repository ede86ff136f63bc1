/*
 * Applies the USB storage action to the external disks when it differs from the one applied last.
 * The sweep lists the disks and passes each path to processDevice, which fills a device record,
 * asks the rule evaluator with the policy in force and runs diskutil to match the verdict. The
 * verdict is taken per disk, with the global action as one of its inputs. Failed commands are
 * logged, and a standard exception ends the work on that disk alone.
 */
#include "dc/usbstgDevDc.h"

#include <memory>

#include "CommandRunner.h"
#include "dc/BlockNotice.h"
#include "dc/DeviceRuleEvaluator.h"
#include "dc/UsbDeviceManager.h"
#include "log.h"
#include "notifier.h"

usbstgDevDc::usbstgDevDc(UsbStorageParts parts) : Dc("USB"), parts_(std::move(parts)) {}

// Changes no disk; it waits for a sweep that holds the module lock and returns.
void usbstgDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::applyPolicy() {
    // Held until the last disk is done, so two sweeps of this object cannot interleave their
    // unmounts and mounts.
    std::lock_guard lock(moduleMutex_);
    UsbDeviceManager manager(parts_.registry);
    bool listed = false;
    const std::vector<std::string> paths = manager.getExternalDevices(listed);
    const auto action = static_cast<ACTION_TO_APPLY>(getGlobalAction());
    // Disks are handled only on a change of action. After a sweep has applied block, the next one
    // that still finds block returns here, so disks are not unmounted and mounted again on every
    // pass.
    if (lastAppliedAction == action) return;
    if (!listed) {
        LOG_ERROR(LOGGER_DC, "ERROR:in Func [{}:{}]: Retrieving mount information", "applyPolicy", __LINE__);
    } else {
        for (const auto& path : paths) processDevice(path);
    }
    lastAppliedAction = action;
}

// The global action is passed twice, as in the portable module, and the message text is dropped.
ACTION_WITH_OTHER_INFO usbstgDevDc::getActionTypeForUsbStg(qorv::dc::ZephDeviceBase* device, const nlohmann::json& policyDocument) {
    const auto action = static_cast<ACTION_TO_APPLY>(getGlobalAction());
    std::string message;
    return qorv::dc_evaluator::getActionForUsbStg(policyDocument, device, Dc::getDcPolicyId(), action, action, message);
}

// Stops at the first disk that fails, leaving the names after it untried; an empty list counts as
// success.
bool usbstgDevDc::unmountDevices(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        std::string output;
        if (CommandRunner::runCommand("diskutil unmountDisk", {name}, output)) {
            LOG_INFO(LOGGER_DC, "INFO: Device [{}] unmounted successfully", name);
            continue;
        }
        const std::string error = "Error at line " + std::to_string(__LINE__) + output + ": Failed to unmount device " + name;
        LOG_ERROR(LOGGER_DC, "{}", error);
        notifier::notifyToSentry(error);
        return false;
    }
    return true;
}

// Standard exceptions are caught here rather than in applyPolicy, so trouble with one disk does
// not keep the sweep from the remaining ones.
void usbstgDevDc::processDevice(const std::string& path) {
    try {
        UsbDeviceManager manager(parts_.registry);
        // The drive information is read from the same manager afterwards, so it is used only once
        // this call has succeeded.
        if (!manager.processDiskInput(path)) {
            LOG_ERROR(LOGGER_DC, "ERROR: Failed to process disk input at Func [{}:{}]", "processDevice", __LINE__);
            return;
        }
        const DRIVE_LETTER_DEVICE_INFO info = manager.getDriveLetterInfo();
        LOG_INFO(LOGGER_DC, "INFO: VID: [{}], PID: [{}], Device Name: [{}], Serial Number: [{}]", info.vid, info.pid,
                 info.deviceName, info.serialNumber);

        auto record = std::make_shared<qorv::dc::ZephDeviceUsbStg>();
        record->setDeviceName("");
        record->setPid(info.pid);
        record->setVid(info.vid);
        record->setDeviceName(info.deviceName);
        record->setSerialNum(info.serialNumber);
        // Fetched per disk, so each verdict uses the policy in force at that moment.
        const nlohmann::json document = parts_.policyDocument();
        const ACTION_WITH_OTHER_INFO decision = getActionTypeForUsbStg(record.get(), document);

        std::string output;  // shared by the two commands of one disk
        switch (decision.action) {
            case ACTION_READ_ONLY:
                // The result of the unmount is not looked at; the read-only mount that follows
                // decides which line is logged.
                CommandRunner::runCommand("diskutil unmount", {info.bsdName}, output);
                if (CommandRunner::runCommand("diskutil mount readonly", {info.bsdName}, output)) {
                    LOG_INFO(LOGGER_DC, "INFO: USB storage device remounted readonly successfully at Func [{}:{}]", "processDevice", __LINE__);
                } else {
                    LOG_ERROR(LOGGER_DC, "ERROR: Failed to remount device [{}]: {}", info.deviceName, output);
                }
                break;
            case ACTION_BLOCK:
                // An exception while blocking is logged here and goes no further, so the outer
                // handler does not report it to the notifier.
                try {
                    if (unmountDevices({info.bsdName})) {
                        // Reached only after the unmount succeeded, so a disk that stayed mounted
                        // leads to no notice here.
                        showNotification();
                        LOG_INFO(LOGGER_DC, "INFO: All devices unmounted successfully at Func [{}:{}]", "processDevice", __LINE__);
                    } else {
                        LOG_ERROR(LOGGER_DC, "ERROR: Failed to unmount devices at Func [{}:{}]", "processDevice", __LINE__);
                    }
                } catch (const std::exception& e) {
                    LOG_ERROR(LOGGER_DC, "ERROR: Exception while blocking device [{}]: {}", info.deviceName, e.what());
                }
                break;
            case ACTION_ALLOW:
                // Allow remounts as well, because a disk left read-only under an earlier action
                // stays so until it is mounted again without that option.
                CommandRunner::runCommand("diskutil unmount", {info.bsdName}, output);
                if (CommandRunner::runCommand("diskutil mount", {info.bsdName}, output)) {
                    LOG_INFO(LOGGER_DC, "INFO: USB storage device remounted successfully at Func [{}:{}]", "processDevice", __LINE__);
                } else {
                    LOG_ERROR(LOGGER_DC, "ERROR: Failed to remount device [{}]: {}", info.deviceName, output);
                }
                break;
            // Any other action leaves the disk mounted as it is.
            default:
                LOG_INFO(LOGGER_DC, "INFO: USB storage device action allowed at Func [{}:{}]", "processDevice", __LINE__);
                break;
        }
    } catch (const std::exception& e) {
        const std::string error =
            "Exception in USB storage device handling at line [" + std::to_string(__LINE__) + "]: " + e.what();
        LOG_ERROR(LOGGER_DC, "ERROR: [{}]", error);
        notifier::notifyToSentry(error);
    }
}

void usbstgDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    // The action must be read first, since showNotification works from the new global action and
    // the one kept from the previous read.
    if (readGlobalAction(document, "usb_storage_device", "usb_storage")) showNotification();
}

void usbstgDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "usbstg Global action: [{}]", actionName(getGlobalAction())); }

void usbstgDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::UsbStorageBlocked, "usbstg", "Notification sent: usbstg Device has been blocked", "USB storage"});
}
