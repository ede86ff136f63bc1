// The manifest file sync: every listed file whose MD5 differs from the local copy is downloaded;
// when anything was downloaded the policy document is reloaded from disk, published and
// POLICY_UPDATED queued.

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "CrptoCpp.h"
#include "FileDownloader.h"
#include "coreUtility/BoundedJson.h"
#include "coreUtility/JsonFile.h"
#include "coreUtility/LogExcerpt.h"
#include "globalConfigs.h"
#include "globalConfigs/ErrorInfo.h"
#include "globalConfigs/JsonText.h"
#include "globalConfigs/LoopServices.h"
#include "globalConfigs/ManifestFileNames.h"
#include "globalConfigs/PolicyShape.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

constexpr unsigned kRefusedManifest = 1111111;

using coreUtility::logExcerpt;
using jsonText::compact;
using jsonText::pretty;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The local copy's MD5, empty when it cannot be read. Read as a regular file only, without
// blocking or following a final link: a pipe or a device placed under a listed name must not
// hold the loop.
std::string localMd5(const std::string& path) {
    std::string content;
    std::string error;
    if (!coreUtility::readRegularFile(path, boundedJson::kFileMaxBytes, content, error)) return {};
    return CrptoCpp::getContentMd5(content);
}

// A downloaded JSON file is put in place only when the daemon's own reader will take it, so a
// file it cannot read never replaces one it can (and never reaches the next start-up). The policy
// document must also have the types its readers need: one that would switch rules off unseen is
// refused, and the policy in force stays.
FileDownloader::BodyCheck jsonBodyCheck(const std::string& path, bool policyDocument) {
    return [path, policyDocument](std::string_view body, std::string& why) {
        json document;
        if (!boundedJson::parse(body, boundedJson::Limits{}, path, document, why)) return false;
        if (!policyDocument) return true;
        if (const auto mistyped = policyShape::firstMistypedMember(document)) {
            why = path + ": policy refused, wrong type at " + *mistyped;
            return false;
        }
        return true;
    };
}

std::string sectionText(const json& document, std::initializer_list<const char*> keys) {
    if (!document.is_object()) return "<absent>";
    for (const char* key : keys) {
        const auto found = document.find(key);
        if (found != document.end()) return logExcerpt(compact(*found));
    }
    return "<absent>";
}

}  // namespace

void GlobalConfigs::compareMd5AndDownloadFile(json manifest, ERROR_INFO_T& error) {
    // find() on a value that is not an object gives end(); nothing here throws.
    const auto type = manifest.find("type");
    if (!manifest.is_object() || type == manifest.end() || !type->is_number() || *type != 1) {
        error.set(kRefusedManifest, "Invalid 'type' field in json!!");
        return;
    }

    const LoopServices& services = loopServices();
    bool downloaded = false;
    std::string appJsonPath;
    std::string appJsonMd5;
    try {
        const json& files = manifest.at("files");
        if (!files.is_object()) throw std::invalid_argument("'files' is not an object");
        const FileDownloadOptions options = downloadOptionsFor(services, getServerDomain());
        for (const auto& [name, entry] : files.items()) {
            try {
                const manifestNames::Verdict verdict = manifestNames::judge(name);
                if (verdict != manifestNames::Verdict::Accepted) {
                    throw std::invalid_argument(manifestNames::refusalText(verdict));
                }
                const std::string path = zeph::paths::resolve(zeph::paths::kServerFilesDir) + name;
                const std::string url = entry.at("url").get<std::string>();
                const std::string md5 = entry.at("md5").get<std::string>();

                std::string fileMd5 = localMd5(path);
                LOG_INFO(LOGGER, "FilePath: [{}], oldFileMd5: [{}], jsMd5: [{}]", path, fileMd5, logExcerpt(md5));
                if (fileMd5 != lowerCase(md5)) {
                    LOG_INFO(LOGGER, "Md5 are different! Downloading url: [{}], to filePath: [{}]", logExcerpt(url), path);
                    FileDownloader downloader(getAccessToken(), getCookies(), options);
                    const FileDownloader::BodyCheck check =
                        manifestNames::isJsonFileName(name) ? jsonBodyCheck(path, name == "app.json")
                                                            : FileDownloader::BodyCheck{};
                    if (downloader.download(url, path, md5, check)) {
                        std::cout << "File downloaded successfully." << std::endl;
                        downloaded = true;
                    } else {
                        std::cout << "Failed to download file." << std::endl;
                    }
                    fileMd5 = localMd5(path);
                    LOG_INFO(LOGGER, "File downloaded successfully to file: [{}], jsMd5: [{}], NewFileMd5: [{}]", path,
                             logExcerpt(md5), fileMd5);
                }
                if (name == "app.json") {
                    appJsonPath = path;
                    appJsonMd5 = md5;
                }
            } catch (const std::exception& e) {
                LOG_ERROR(LOGGER, "Exception occured while manifest json traverse! key: [{}], ERROR: [{}]", logExcerpt(name),
                          e.what());
            }
        }
        if (!downloaded) return;

        json document = "";  // a manifest without app.json reads from an empty path and fails
        std::string readError;
        if (!coreUtility::getJsonFromFile(appJsonPath, document, readError)) {
            LOG_ERROR(LOGGER, "app.json content is NOT a valid json from path: [{}]! js: [{}]", appJsonPath,
                      logExcerpt(pretty(document)));
            return;
        }
        if (!document.is_object()) {
            LOG_ERROR(LOGGER, "app.json content is NOT a valid json 'object' from path: [{}]! js: [{}]", appJsonPath,
                      logExcerpt(pretty(document)));
            return;
        }
        updateJsonConfig(document);
        LOG_INFO(LOGGER, "Global json after fetched files! \n{}", logExcerpt(pretty(getJsonConfig())));
        LOG_INFO(LOGGER, "[POLICY-TRACE][APPLY] appJsonMd5=[{}] device_control_policy=[{}] app_control=[{}] -> queue POLICY_UPDATED",
                 logExcerpt(appJsonMd5), sectionText(document, {"device_control_policy"}),
                 sectionText(document, {"application_control", "app_control"}));
        commands->addCommand(POLICY_UPDATED);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Exception occured while json traverse! ERROR: [{}]", e.what());
    }
}
