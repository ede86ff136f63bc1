#include "ac/AcSharedState.h"

std::unordered_map<std::string, std::chrono::steady_clock::time_point> notification_map;
std::shared_mutex notification_mutex;

const std::unordered_set<std::string> kAppleGuiAppAllowlist{
    // Safari and web content
    "com.apple.Safari",
    "com.apple.SafariTechnologyPreview",
    "com.apple.WebKit.WebContent",
    "com.apple.WebKit.Networking",
    "com.apple.WebKit.GPU",
    "com.apple.Safari.SandboxBroker",
    "com.apple.SafariPlatformSupport.Helper",
    // applications
    "com.apple.Calculator",
    "com.apple.mail",
    "com.apple.Notes",
    "com.apple.iCal",
    "com.apple.Photos",
    "com.apple.reminders",
    "com.apple.FaceTime",
    "com.apple.MobileSMS",
    "com.apple.news",
    "com.apple.Maps",
    "com.apple.Music",
    "com.apple.TV",
    "com.apple.weather",
    "com.apple.stocks",
    "com.apple.iBooksX",
    "com.apple.podcasts",
    "com.apple.AppStore",
    "com.apple.systempreferences",
    "com.apple.Preview",
    "com.apple.TextEdit",
    "com.apple.QuickTimePlayerX",
    "com.apple.Terminal",
    "com.apple.ScreenSharing",
    "com.apple.Home",
    "com.apple.freeform",
    "com.apple.journal",
    "com.apple.shortcuts",
    "com.apple.iWork.Pages",
    "com.apple.iWork.Numbers",
    "com.apple.iWork.Keynote",
};
