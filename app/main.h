#pragma once
// The app's entry for its native host: runs the app on the host's application object until it
// ends, and answers the exit status.

extern "C" int varnAppRun();

class WebViewHost;
// The host's web-view windows, given before the run (nullptr after it); not owned.
extern "C" void varnAppUseWebViews(WebViewHost* host);

class TrayFacility;
// The host's system tray, given before the run (nullptr after it); not owned.
extern "C" void varnAppUseTray(TrayFacility* tray);
