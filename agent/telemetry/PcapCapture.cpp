/*
 * Reads live traffic through libpcap: Pcap finds the first listed device and opens it
 * non-blocking, and the PcapHandle it returns owns the pcap_t and yields one packet length per
 * read. Callers go from firstDevice to open to nextPacket. Pcap has no fields, so one shared
 * instance is enough.
 */
#include <pcap/pcap.h>
#include <poll.h>

#include <array>

#include "telemetry/PacketCapture.h"

namespace telemetry {
namespace {

class PcapHandle final : public CaptureHandle {
public:
    explicit PcapHandle(pcap_t* handle) : handle_(handle) {}
    ~PcapHandle() override { pcap_close(handle_); }
    PcapHandle(const PcapHandle&) = delete;
    PcapHandle& operator=(const PcapHandle&) = delete;

    // A packet that is ready is returned at once; otherwise poll waits up to `limit` and one more
    // read follows. The wire length is reported, so a 1500-byte frame counts 1500 although the
    // snapshot keeps 1024.
    std::optional<std::uint32_t> nextPacket(std::chrono::milliseconds limit) override {
        // Non-blocking: a read never outlasts the time left of the window.
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        if (pcap_next_ex(handle_, &header, &data) == 1 && header) return header->len;
        const int fd = pcap_get_selectable_fd(handle_);
        if (fd < 0 || limit.count() <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        if (pcap_next_ex(handle_, &header, &data) == 1 && header) return header->len;
        return std::nullopt;
    }

private:
    pcap_t* handle_;
};

class Pcap final : public PacketCapture {
public:
    std::optional<std::string> firstDevice(std::string& error) override {
        std::array<char, PCAP_ERRBUF_SIZE> text{};
        pcap_if_t* devices = nullptr;
        if (pcap_findalldevs(&devices, text.data()) != 0) {
            error = text.data();
            return std::nullopt;
        }
        std::optional<std::string> first;
        // Copies the name, because pcap_freealldevs releases the list that holds it.
        if (devices && devices->name) first = devices->name;
        else error = "no capture device";
        pcap_freealldevs(devices);
        return first;
    }

    std::unique_ptr<CaptureHandle> open(const std::string& device, std::string& error) override {
        std::array<char, PCAP_ERRBUF_SIZE> text{};
        pcap_t* handle = pcap_create(device.c_str(), text.data());
        if (!handle) {
            error = text.data();
            return nullptr;
        }
        // These options must be set between pcap_create and pcap_activate.
        pcap_set_snaplen(handle, 1024);
        pcap_set_promisc(handle, 1);
        pcap_set_timeout(handle, 1000);
        // Positive results of pcap_activate are warnings and count as success.
        if (pcap_activate(handle) < 0 || pcap_setnonblock(handle, 1, text.data()) != 0) {
            // pcap_geterr points into the handle, so the text is copied before pcap_close.
            error = pcap_geterr(handle);
            pcap_close(handle);
            return nullptr;
        }
        return std::make_unique<PcapHandle>(handle);
    }
};

}  // namespace

PacketCapture& pcapCapture() {
    static Pcap capture;
    return capture;
}

}  // namespace telemetry
