#pragma once
// Small functions of the start-up file that other areas call: message release, the usage text
// and the operating-system version texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/es/EndpointSecurity.h"

// Releases a retained Endpoint Security message.
void free_message(es_message_t* message);

// The five lines of usage text on standard output.
void print_usage(const char* programName);

// Logs, drops the Endpoint Security client and exits with status 0.
[[noreturn]] void sig_handler(int signal);

// The release name of a product version: "14" Sonoma ... "10.13" High Sierra, else "Unknown".
std::string macOSReleaseName(std::string_view productVersion);

// "<product version> <release name>", or "Unknown" when the version cannot be read.
std::string getMacOSVersion();

// "<ProductName> <major.minor.patch> (<ProductVersion> Build <ProductBuildVersion>)".
std::string get_macos_version();
