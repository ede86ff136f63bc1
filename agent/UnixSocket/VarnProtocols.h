#pragma once
// The two protocols of the app link, by selector. The app calls `VarnDaemonProtocol` (requests,
// each answered once); the daemon calls `VarnAppProtocol` (one-way pushes).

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
