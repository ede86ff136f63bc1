#pragma once
// The web-view windows of this build's host, on QtWebEngine: a shared module (app_webview) that
// the host loads on the first window, so an app that opens no page never maps QtWebEngine.
//
// QtWebEngine checks certificates against the system's roots only; a certificate error is
// accepted when, and only when, the server's chain verifies for the page's host against the
// app's extra root, and every other error is refused.

#include "app/native/web_view_host.h"

// The module's one entry: the process's host (made on the first call, kept for good). The
// extra roots (PEM, may be empty) are those the app trusts beside the system's.
extern "C" WebViewHost* varnWebViewHost(const char* extraRootsPem);

// Whether `chainPem` (leaf first) verifies for `host` (a name or an IP address) against the
// roots in `rootsPem` alone, now.
bool chainVerifiesForHost(const std::string& chainPem, const std::string& host, const std::string& rootsPem);
