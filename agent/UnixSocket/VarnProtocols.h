#pragma once
// The two protocols of the app link, by selector. The app calls `VarnDaemonProtocol` (requests,
// each answered once); the daemon calls `VarnAppProtocol` (one-way pushes), one selector for each
// of the `VarnAppCommand` words its notifier queues.

#include <string_view>

namespace VarnDaemonProtocol {
inline constexpr std::string_view kPing = "pingWithReply:";
inline constexpr std::string_view kInstallCA = "installCAWithReply:";
inline constexpr std::string_view kReportIncident = "reportIncidentWithPolicy:destination:reply:";
inline constexpr std::string_view kGetHardwareInfo = "getHardwareInfoWithReply:";
inline constexpr std::string_view kSetAccessToken = "setAccessTokenWithToken:cookie:username:reply:";
inline constexpr std::string_view kSetUninstallFlag = "setUninstallFlag:reply:";
inline constexpr std::string_view kFlushDNS = "flushDNSWithReply:";
inline constexpr std::string_view kGetFdaStatus = "getFdaStatusWithReply:";
}  // namespace VarnDaemonProtocol

namespace VarnAppProtocol {
inline constexpr std::string_view kNotifyUser = "notifyUser:sidePopup:";
inline constexpr std::string_view kStopApp = "stopApp:";
inline constexpr std::string_view kReLogin = "reLogin:";
inline constexpr std::string_view kItsmFeature = "itsmFeature:";
inline constexpr std::string_view kUpdateAppJson = "updateAppJson:";
inline constexpr std::string_view kZtnaFeature = "ztnaFeature:sidePopup:";
}  // namespace VarnAppProtocol

// The command words of the daemon's messages to the app that travel over this link (exact,
// case-sensitive); any other word takes the legacy answer socket.
namespace VarnAppCommand {
inline constexpr std::string_view kNotifyToUser = "notify_to_user";
inline constexpr std::string_view kStopTheApp = "stop_the_app";
inline constexpr std::string_view kReLogin = "re_login";
inline constexpr std::string_view kItsmFeature = "itsm_feature";
inline constexpr std::string_view kZtnaFeature = "ztna_feature";
inline constexpr std::string_view kUpdateAppJson = "update_app_json";

// The app's selector for each word, and whether the pop-up flag travels with it.
struct Call {
    std::string_view command;
    std::string_view selector;
    bool withPopup;
};

inline constexpr Call kCalls[] = {
    {kNotifyToUser, VarnAppProtocol::kNotifyUser, true},
    {kStopTheApp, VarnAppProtocol::kStopApp, false},
    {kReLogin, VarnAppProtocol::kReLogin, false},
    {kItsmFeature, VarnAppProtocol::kItsmFeature, false},
    {kUpdateAppJson, VarnAppProtocol::kUpdateAppJson, false},
    {kZtnaFeature, VarnAppProtocol::kZtnaFeature, true},
};
}  // namespace VarnAppCommand
