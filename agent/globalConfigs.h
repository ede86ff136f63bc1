#pragma once
// The daemon's process-wide store of its backend, its session and its policy document.
//
// The policy document is immutable once published: readers on the Endpoint Security path take
// the shared pointer (`getJsonConfigRef`, never empty), the policy interpreters take a deep copy
// (`getJsonConfig`), and publishing swaps the pointer.
//
// Readers do not contend: each thread keeps the last snapshot it took, tagged with the generation
// it was published under, and takes the lock only when the store's generation has moved on.
// Generations are unique across every store of the process, so a thread that reads several stores
// (tests) never mixes them up. The cost: a thread holds on to the last document it read until its
// next read or its end, so a replaced document lives on (one per reader thread at most) while a
// reader thread is idle, and is usually freed by the last reader to move on rather than by the
// writer.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "CommandHandler.h"
#include "dc/BluetoothDevDc.h"
#include "dc/Dc.h"
#include "dc/WebCamDevDc.h"
#include "dc/airdropDevDc.h"
#include "dc/eithernet_wifiDevDc.h"
#include "dc/local_printerDevDc.h"
#include "dc/network_shareDevDc.h"
#include "dc/portable_deviceDevDc.h"
#include "dc/usbstgDevDc.h"

using json = nlohmann::json;

struct ERROR_INFO_T;   // globalConfigs/ErrorInfo.h
struct LoopServices;   // globalConfigs/LoopServices.h

// serverConfig.json, field by field.
struct serverData {
    std::string server_address;
    std::string server_ip;
    std::string server_domain;
    std::string fallback_server_ip;
    std::int32_t server_port = 0;
    std::int32_t api_connection_timeout = 0;
    std::string app_version;
    std::string os;
    std::string os_version;
    std::string environment;
};

// Reads and checks serverConfig.json; throws on a missing file, invalid JSON, a missing required
// key or a key of the wrong type.
serverData parseJsonData(const std::string& path);

// A copy of the policy document of the process-wide store, as the device sweeps read it.
nlohmann::json processPolicyDocument();

// How the device modules are made; tests replace one maker to make its creation fail.
struct DcModuleFactory {
    std::function<std::shared_ptr<network_shareDevDc>()> networkShare = [] { return std::make_shared<network_shareDevDc>(); };
    std::function<std::shared_ptr<eithernet_wifiDevDc>()> ethernetWifi = [] { return std::make_shared<eithernet_wifiDevDc>(); };
    std::function<std::shared_ptr<local_printerDevDc>()> printer = [] { return std::make_shared<local_printerDevDc>(); };
    std::function<std::shared_ptr<portable_deviceDevDc>()> portableDevice = [] {
        return std::make_shared<portable_deviceDevDc>(PortableDeviceParts{.policyDocument = processPolicyDocument});
    };
    std::function<std::shared_ptr<WebCamDevDc>()> webCam = [] { return std::make_shared<WebCamDevDc>(); };
    std::function<std::shared_ptr<airdropDevDc>()> airdrop = [] { return std::make_shared<airdropDevDc>(); };
    std::function<std::shared_ptr<BluetoothDevDc>()> bluetooth = [] { return std::make_shared<BluetoothDevDc>(); };
    std::function<std::shared_ptr<usbstgDevDc>()> usbStorage = [] {
        return std::make_shared<usbstgDevDc>(UsbStorageParts{.policyDocument = processPolicyDocument});
    };
};

class GlobalConfigs {
public:
    // The process-wide store. Never released: the detached configuration and command loops may
    // still use it while the process exits.
    static GlobalConfigs* getInstance();

    // A store of its own (tests) that posts its commands to the process-wide queue or to
    // `commands`. Paths are resolved under the path root when `initGlobalConfigs` runs.
    GlobalConfigs();
    explicit GlobalConfigs(coreUtility::CommandHandler& commands);
    ~GlobalConfigs();
    GlobalConfigs(const GlobalConfigs&) = delete;
    GlobalConfigs& operator=(const GlobalConfigs&) = delete;

    // The start-up load of serverConfig.json, the API paths, app.json and token.json; true in
    // every case (each problem is logged and leaves its part empty).
    bool initGlobalConfigs();

    // Creates the eight device modules in list order; false at the first failure with the
    // reason in `error`, leaving the modules made so far in place.
    bool initDcModulesWithSmartPtr(std::string& error);
    bool initDcModulesWithSmartPtr(std::string& error, const DcModuleFactory& factory);

    // Every listed module logs its global action.
    void print();

    // --- policy document ---------------------------------------------------------------------
    std::shared_ptr<const json> getJsonConfigRef() const;
    json getJsonConfig() const;
    void updateJsonConfig(const json& doc);

    // --- session -----------------------------------------------------------------------------
    bool isLoginSuccess() const { return fLoginsuccess.load(std::memory_order_acquire); }
    void updateLoginSuccess(bool success) { fLoginsuccess.store(success); }
    std::string getAccessToken() const;
    void updateAccessToken(const std::string& token);
    std::string getCookies() const;
    void updateCookies(const std::string& cookies);
    std::string getUserName() const;
    void updateUserName(const std::string& userName);

    // --- backend and product facts (from serverConfig.json) ----------------------------------
    std::string getServerAddress() const;
    std::string getServerIp() const;
    std::string getServerDomain() const;
    std::string getFallbackServerIp() const;
    std::int32_t getServerPort() const;
    std::int32_t getApiConnectionTimeout() const;
    std::string getAppVersion() const;
    std::string getOs() const;
    std::string getOsVersion() const;
    std::string getEnv() const;

    // --- backend routes (fixed) ----------------------------------------------------------------
    std::string getGetConfigApiPath() const;
    std::string getAppListApiPath() const;
    std::string getEnrollCertApiPath() const;

    unsigned getJsonUpdateInterval() const { return jsonUpdateInterval.load(); }
    void updateJsonUpdateInterval(const unsigned& seconds) { jsonUpdateInterval.store(seconds); }

    // --- background loops (globalConfigs/) ---------------------------------------------------
    // The configuration loop on a detached thread; `getConfigThread` returns only once
    // `stopGetConfigThread` (or the destructor) has run.
    void startGetConfigThread();
    void getConfigThread();
    // One cycle of it: certificate check, get-config, and what the reply asks for.
    void runGetConfigCycle();
    // Ends the configuration loop at once, cutting its sleep short.
    void stopGetConfigThread();
    // The command loop on a detached thread; `threadForGlobalCommand` returns after
    // PROGRAM_END or MY_SERVICE_STOP.
    void startGlobalCommandhandlerThread();
    void threadForGlobalCommand();
    // Downloads every listed file whose MD5 differs; fills `error` only when it refuses the
    // manifest.
    void compareMd5AndDownloadFile(json manifest, ERROR_INFO_T& error);
    bool enrollCertificateApi(const std::string& csrPem, std::string& certificatePem, std::string& error);
    // What the loops call outside the store: the daemon's own unless a test installs others
    // before it starts a loop.
    void setLoopServices(std::shared_ptr<const LoopServices> services) { loopServices_ = std::move(services); }
    const LoopServices& loopServices() const;

    // --- device modules: written once at start-up, read without a lock afterwards -------------
    const std::vector<std::shared_ptr<Dc>>& getDcModules() const { return dcModules; }
    const std::shared_ptr<network_shareDevDc>& getNetworkShareDc() const { return networkShareDc; }
    const std::shared_ptr<eithernet_wifiDevDc>& getEthernetWifiDc() const { return ethernetWifiDc; }
    const std::shared_ptr<local_printerDevDc>& getPrinterDc() const { return printerDc; }
    const std::shared_ptr<portable_deviceDevDc>& getPortableDeviceDc() const { return portableDeviceDc; }
    const std::shared_ptr<WebCamDevDc>& getWebCamDc() const { return webCamDc; }
    const std::shared_ptr<airdropDevDc>& getAirdropDc() const { return airdropDc; }
    const std::shared_ptr<BluetoothDevDc>& getBluetoothDc() const { return bluetoothDc; }
    const std::shared_ptr<usbstgDevDc>& getUsbStorageDc() const { return usbStorageDc; }

private:
    void loadServerConfig();
    void loadPolicyDocument();
    void restoreSession();

    template <typename Module>
    bool addDcModule(std::shared_ptr<Module>& holder, const std::function<std::shared_ptr<Module>()>& make,
                     const char* failureName, std::string& error);

    coreUtility::CommandHandler* commands;  // not owned

    mutable std::shared_mutex configMutex;  // `server` and the session texts
    mutable std::mutex jsonConfigMutex;     // the pointer `jsonConfig`
    std::atomic<bool> fStop{false};
    std::shared_ptr<const json> jsonConfig;
    // Changes, under `jsonConfigMutex`, with every publication; readers compare it without a lock.
    std::atomic<std::uint64_t> jsonConfigGeneration;
    serverData server;
    std::string accessToken;
    std::string cookies;
    std::string userName;
    std::atomic<unsigned> jsonUpdateInterval{0};
    std::atomic<bool> fLoginsuccess{false};
    std::shared_ptr<const LoopServices> loopServices_;  // empty: the daemon's own
    std::stop_source getConfigStop_;                    // cuts the configuration loop's sleep short

    std::shared_ptr<network_shareDevDc> networkShareDc;
    std::shared_ptr<eithernet_wifiDevDc> ethernetWifiDc;
    std::shared_ptr<local_printerDevDc> printerDc;
    std::shared_ptr<portable_deviceDevDc> portableDeviceDc;
    std::shared_ptr<WebCamDevDc> webCamDc;
    std::shared_ptr<airdropDevDc> airdropDc;
    std::shared_ptr<BluetoothDevDc> bluetoothDc;
    std::shared_ptr<usbstgDevDc> usbStorageDc;
    std::vector<std::shared_ptr<Dc>> dcModules;
};
