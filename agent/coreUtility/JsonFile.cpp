#include "coreUtility/JsonFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace coreUtility {

bool parseJsonFile(const std::string& path, nlohmann::json& out, JsonFileFailure& failure) {
    std::ifstream file(path);
    if (!file.is_open()) {
        failure = {JsonFileFailure::Step::Open, std::strerror(errno)};
        return false;
    }
    try {
        nlohmann::json parsed = nlohmann::json::parse(file);
        out = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        failure = {JsonFileFailure::Step::Parse, e.what()};
        return false;
    }
}

bool getJsonFromFile(const std::string& path, nlohmann::json& out, std::string& error) {
    JsonFileFailure failure;
    if (parseJsonFile(path, out, failure)) return true;
    error = failure.step == JsonFileFailure::Step::Open
                ? "Couldn't open the file [" + path + "] for reading. Error: " + failure.detail
                : "Exception occured while parsing file [" + path + "]. Error: " + failure.detail;
    return false;
}

bool getJsonStrFromFile(const std::string& path, std::string& out, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        error = "Couldn't open the file for reading! file: " + path;
        return false;
    }
    try {
        file.exceptions(std::ios::badbit);
        std::ostringstream content;
        content << file.rdbuf();
        out = std::move(content).str();
        return true;
    } catch (const std::exception& e) {
        error = std::string("Exception in Func [getJsonStrFromFile:48]: ") + e.what();
        return false;
    }
}

}  // namespace coreUtility
