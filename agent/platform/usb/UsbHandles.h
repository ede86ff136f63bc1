/*
 * Ties three backend resources to scope: the constructor acquires one and keeps the result code,
 * and the destructor releases it only if that code was a success. Each object holds a reference to
 * the backend, so the backend must outlive them all. Since locals are destroyed in reverse order,
 * declare the context first, then the list, then the handles, so that the context goes last.
 */
#pragma once
// Owners of the backend's context, device list and open devices: each gives its handle back when
// it goes out of scope, so an exception on one device still closes what that device opened.

#include <utility>
#include <vector>

#include "platform/usb/UsbBackend.h"

namespace platform::usb {

class ScopedUsbContext {
public:
    explicit ScopedUsbContext(UsbBackend& backend) : backend_(backend) { status_ = backend_.init(context_); }
    ~ScopedUsbContext() {
        if (status_ == LIBUSB_SUCCESS) backend_.exit(context_);
    }
    ScopedUsbContext(const ScopedUsbContext&) = delete;
    ScopedUsbContext& operator=(const ScopedUsbContext&) = delete;

    int status() const { return status_; }
    UsbContext get() const { return context_; }

private:
    UsbBackend& backend_;
    UsbContext context_ = nullptr;
    int status_ = LIBUSB_ERROR_OTHER;
};

class ScopedUsbDeviceList {
public:
    ScopedUsbDeviceList(UsbBackend& backend, UsbContext context) : backend_(backend) {
        count_ = backend_.getDeviceList(context, list_, devices_);
    }
    ~ScopedUsbDeviceList() {
        // A count of 0 is a successful, empty list and is still freed; only a negative count means
        // there is nothing to free.
        if (count_ >= 0) backend_.freeDeviceList(list_);
    }
    ScopedUsbDeviceList(const ScopedUsbDeviceList&) = delete;
    ScopedUsbDeviceList& operator=(const ScopedUsbDeviceList&) = delete;

    bool ok() const { return count_ >= 0; }
    const std::vector<UsbDevice>& devices() const { return devices_; }

private:
    UsbBackend& backend_;
    UsbDeviceList list_ = nullptr;
    std::vector<UsbDevice> devices_;
    long count_ = LIBUSB_ERROR_OTHER;
};

class ScopedUsbDeviceHandle {
public:
    ScopedUsbDeviceHandle(UsbBackend& backend, UsbDevice device) : backend_(backend) { status_ = backend_.open(device, handle_); }
    ~ScopedUsbDeviceHandle() { close(); }
    ScopedUsbDeviceHandle(const ScopedUsbDeviceHandle&) = delete;
    ScopedUsbDeviceHandle& operator=(const ScopedUsbDeviceHandle&) = delete;

    bool isOpen() const { return status_ == LIBUSB_SUCCESS; }
    UsbDeviceHandle get() const { return handle_; }
    // Resetting the status makes a second call do nothing, so an explicit close followed by the
    // destructor closes the handle once.
    void close() {
        if (status_ == LIBUSB_SUCCESS) backend_.close(handle_);
        status_ = LIBUSB_ERROR_OTHER;
    }

private:
    UsbBackend& backend_;
    UsbDeviceHandle handle_ = nullptr;
    int status_ = LIBUSB_ERROR_OTHER;
};

}  // namespace platform::usb
