/*
 * Checks a parsed JSON policy against a tree of expected types. Small builder functions assemble
 * the Shape tree, which mirrors the document's sections; firstMistypedMember builds it once, and
 * check walks tree and document together, depth first, carrying a printable path. The first
 * mismatch ends the walk and becomes the returned message. JSON types alone are compared, not
 * values, so an unknown action code or an empty string passes, as does a member the tree does not
 * name.
 */
#include "globalConfigs/PolicyShape.h"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "coreUtility/LogExcerpt.h"

namespace policyShape {
namespace {

using nlohmann::json;

// One bit per type, so a mask can accept several: kString | kNumber is 4 | 8 = 12, and a number
// passes because 12 & 8 is not zero. A new kind needs a bit of its own and a place in kindOf,
// kindText and kindsText.
enum Kind : unsigned { kObject = 1, kArray = 2, kString = 4, kNumber = 8, kNull = 16 };

// An action word or code; what the readers turn into an action.
constexpr unsigned kAction = kString | kNumber;
// An id or name that may be left empty.
constexpr unsigned kOptionalText = kString | kNull;

// What a value must be, and what its members or elements must be where they are present.
struct Shape {
    unsigned kinds = 0;
    std::vector<std::string> names;  // named members of an object, checked in this order
    // Parallel to `names`: check uses one index for both, so the two must have the same length.
    // They are vectors because a Shape cannot hold another Shape by value.
    std::vector<Shape> namedShapes;
    std::vector<Shape> each;  // at most one: every member of an object (keyed by ids) or element of an array
};

Shape leaf(unsigned kinds) { return Shape{kinds, {}, {}, {}}; }

// Passing other `kinds` lets a value be something besides an object; the members are then checked
// only when it is one.
Shape object(std::initializer_list<std::pair<const char*, Shape>> members, unsigned kinds = kObject) {
    Shape shape{kinds, {}, {}, {}};
    for (const auto& [name, member] : members) {
        shape.names.emplace_back(name);
        shape.namedShapes.push_back(member);
    }
    return shape;
}

// For objects whose keys are data: no key is checked, but every member's value must fit `each`.
Shape objectOf(Shape each) { return Shape{kObject, {}, {}, {std::move(each)}}; }
Shape arrayOf(Shape each) { return Shape{kArray, {}, {}, {std::move(each)}}; }

Shape texts() { return arrayOf(leaf(kString)); }

// One device kind's rule in a device-control policy: an object, or the app's short form of a bare
// action code.
Shape deviceRule() {
    // A bare number passes at once, since check has no members to visit in it. A bare string is
    // refused, although "action" inside the object form may be one.
    return object({{"action", leaf(kAction)},
                   {"exceptions", objectOf(object({{"device_classification_id", leaf(kString)}, {"action", leaf(kAction)}}))}},
                  kObject | kNumber);
}

// A section that is present but null is refused, because object() accepts kObject alone unless
// told otherwise. Where a leaf accepts an array or object, as for "content_classifications",
// nothing inside it is looked at.
Shape documentShape() {
    return object({
        {"DLP_CONTROL_POLICY",
         object({{"APP_FILE_ACCESS_POLICIES",
                  arrayOf(object({{"action", leaf(kAction)},
                                  {"app_classification_groups", texts()},
                                  {"file_classifications", texts()},
                                  {"schedule_classification_group_id", leaf(kOptionalText)}}))}})},
        {"DEVICE_CONTROL_POLICY",
         objectOf(object({{"policy_id", leaf(kOptionalText)},
                          {"schedule_classification_group_id", leaf(kOptionalText)},
                          {"usb_storage_device", deviceRule()},
                          {"portable_device", deviceRule()},
                          {"webcam", deviceRule()},
                          {"bluetooth", deviceRule()},
                          {"local_printer", deviceRule()},
                          {"wifi", deviceRule()},
                          {"network_share", deviceRule()}}))},
        {"APP_CONTROL_POLICY",
         object({{"APP_CONTROL_POLICY_DATA",
                  arrayOf(object({{"action", leaf(kAction)},
                                  {"app_classification_group_id", leaf(kOptionalText)},
                                  {"schedule_classification_group_id", leaf(kOptionalText)}}))}})},
        {"CLASSIFICATIONS",
         object({{"APP_CLASSIFICATIONS", objectOf(object({{"app_name", texts()}, {"publisher", texts()}}))},
                 {"FILE_CLASSIFICATIONS",
                  objectOf(object({{"signatures",
                                    objectOf(arrayOf(object({{"content_classifications", leaf(kArray | kObject)}})))}}))},
                 {"SCHEDULE_CLASSIFICATIONS", objectOf(leaf(kObject))}})},
        {"CLASSIFICATION_GROUPS",
         object({{"APP_CLASSIFICATION_GROUPS", objectOf(object({{"app_classification_ids", texts()}}))},
                 {"SCHEDULE_CLASSIFICATION_GROUPS", objectOf(texts())}})},
        {"classification",
         object({{"device", objectOf(object({{"device_type", leaf(kNumber)},
                                             {"device_name_regex", leaf(kOptionalText)},
                                             {"vid", leaf(kOptionalText)},
                                             {"pid", leaf(kOptionalText)},
                                             {"serial_number", leaf(kOptionalText)}}))}})},
        {"classification_group", object({{"device", objectOf(texts())}})},
    });
}

// Returns a single bit, or 0, which matches no mask and so is refused wherever a shape applies.
// Integers and floating-point numbers both count as kNumber.
unsigned kindOf(const json& value) {
    if (value.is_object()) return kObject;
    if (value.is_array()) return kArray;
    if (value.is_string()) return kString;
    if (value.is_number()) return kNumber;
    if (value.is_null()) return kNull;
    return 0;  // a boolean or a binary value: no reader takes one
}

// Booleans are named first because kindOf gives 0 for them as well as for binary values, and the
// switch could not tell the two apart.
std::string kindText(const json& value) {
    if (value.is_boolean()) return "a boolean";
    switch (kindOf(value)) {
        case kObject: return "an object";
        case kArray: return "an array";
        case kString: return "a string";
        case kNumber: return "a number";
        case kNull: return "null";
        default: return "a binary value";
    }
}

// Lists the kinds in table order, whatever order the mask was written in: kOptionalText gives "a
// string or null".
std::string kindsText(unsigned kinds) {
    constexpr std::pair<unsigned, std::string_view> kTexts[] = {
        {kObject, "an object"}, {kArray, "an array"}, {kString, "a string"}, {kNumber, "a number"}, {kNull, "null"}};
    std::string text;
    for (const auto& [kind, name] : kTexts) {
        if ((kinds & kind) == 0) continue;
        if (!text.empty()) text += " or ";
        text += name;
    }
    return text;
}

// Keys come from outside: cut, so one key cannot make the line long.
constexpr std::size_t kKeyBytes = 128;

std::string step(const std::string& path, const std::string& key) {
    const std::string shown = coreUtility::logExcerpt(key, kKeyBytes);
    return path.empty() ? shown : path + "." + shown;
}

// Recursion follows the shape, so its depth is bounded by the tree however deeply the document
// nests. For an "action" of true, kindOf gives 0, 0 & 12 is 0, and the message ends in ": a
// boolean, expected a string or a number".
std::optional<std::string> check(const json& value, const Shape& shape, const std::string& path) {
    if ((kindOf(value) & shape.kinds) == 0) return path + ": " + kindText(value) + ", expected " + kindsText(shape.kinds);
    if (value.is_object()) {
        // Looked up in the shape's order, so the document's own member order has no say in which
        // fault is reported first.
        for (std::size_t i = 0; i < shape.names.size(); ++i) {
            const auto found = value.find(shape.names[i]);
            if (found == value.end()) continue;
            if (auto bad = check(*found, shape.namedShapes[i], step(path, shape.names[i]))) return bad;
        }
        if (!shape.each.empty()) {
            // nlohmann::json keeps object members sorted by key by default, so among several bad
            // members the one with the smallest key is reported.
            for (const auto& [key, member] : value.items()) {
                if (auto bad = check(member, shape.each.front(), step(path, key))) return bad;
            }
        }
    } else if (value.is_array() && !shape.each.empty()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto bad = check(value[i], shape.each.front(), path + "[" + std::to_string(i) + "]")) return bad;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> firstMistypedMember(const nlohmann::json& document) {
    // Built at the first call and constant afterwards, so concurrent callers can share it without
    // a lock.
    static const Shape shape = documentShape();
    // Handled here because the root has no path: check would return a message starting with a bare
    // colon.
    if (!document.is_object()) return "the document: " + kindText(document) + ", expected an object";
    return check(document, shape, "");
}

}  // namespace policyShape
