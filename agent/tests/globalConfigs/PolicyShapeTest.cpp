// The types a policy document must have before it is published: one wrongly typed member per
// section, each named as the first bad member; documents its readers take pass; and the start-up
// load refuses a wrongly typed app.json with a line.

#include "globalConfigs/PolicyShape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dc/CapturedLog.h"
#include "QueuedCommands.h"
#include "TempRoot.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using nlohmann::json;
using policyShape::firstMistypedMember;

// A policy of every section, with every member its readers take, in the forms they take.
json wellTyped() {
    // Where a member may take more than one type, different entries use different forms: action is
    // "block" in one entry and 2 in the next, usb_storage_device is an object while wifi is a
    // plain 1, vid is a string while pid is null, and content_classifications is an array in s1
    // and an object in s2. The tests below address entries by key and index, such as policy 1,
    // signature s1 or device d1, so renaming or reordering them here changes what those tests
    // replace.
    return json::parse(R"({
      "DLP_CONTROL_POLICY": {"APP_FILE_ACCESS_POLICIES": [
        {"action": "block", "app_classification_groups": ["g1"], "file_classifications": ["c1"],
         "schedule_classification_group_id": "hours"},
        {"action": 2, "app_classification_groups": [], "schedule_classification_group_id": null}]},
      "DEVICE_CONTROL_POLICY": {"DEVICE_CONTROL_POLICY_DATA": {
        "policy_id": "Office", "schedule_classification_group_id": "hours",
        "usb_storage_device": {"action": "block", "exceptions": {
          "e1": {"device_classification_id": "d1", "action": "readonly"}}},
        "wifi": 1, "bluetooth": {"action": 2}}},
      "APP_CONTROL_POLICY": {"APP_CONTROL_POLICY_DATA": [
        {"action": "block", "app_classification_group_id": "g1", "schedule_classification_group_id": "hours",
         "app_classification_groups": ["ignored by the daemon"]}]},
      "CLASSIFICATIONS": {
        "APP_CLASSIFICATIONS": {"a1": {"app_name": ["com.example.editor"], "publisher": ["Example"], "size": 3}},
        "FILE_CLASSIFICATIONS": {"c1": {"signatures": {"s1": [{"content_classifications": [1, 2]}],
                                                        "s2": [{"content_classifications": {"any": 3}}]}}},
        "SCHEDULE_CLASSIFICATIONS": {"hours": {"duration_type": 1}}},
      "CLASSIFICATION_GROUPS": {
        "APP_CLASSIFICATION_GROUPS": {"g1": {"app_classification_ids": ["a1"]}},
        "SCHEDULE_CLASSIFICATION_GROUPS": {"hours": ["hours"]}},
      "classification": {"device": {"d1": {"device_type": 1, "vid": "0951", "pid": null, "serial_number": "S"}}},
      "classification_group": {"device": {"dg": ["d1"]}},
      "GLOBAL_POLICIES": {"anything": [true, false]},
      "unknown section": 42
    })");
}

TEST(PolicyShape, ADocumentItsReadersTakePasses) {
    // An empty optional means that no member was refused. The unknown section and the free-form
    // GLOBAL_POLICIES are part of this document, so it also shows that they do not cause a
    // refusal.
    EXPECT_EQ(firstMistypedMember(wellTyped()), std::nullopt);
    EXPECT_EQ(firstMistypedMember(json::object()), std::nullopt);  // nothing is required
}

TEST(PolicyShape, TheFirstWronglyTypedMemberOfEachSectionIsNamed) {
    // One replacement and the exact message it must give. The pointer uses JSON Pointer form, with
    // slashes and bare indexes, while the message uses dots for keys and brackets for indexes,
    // followed by the type found and the types accepted.
    struct Case {
        const char* pointer;  // where the wrong value goes into the well-typed document
        json value;
        const char* named;
    };
    // A list is checked element by element. Putting ["c1", 7] into file_classifications of policy
    // 1 passes element 0 and fails at element 1, so the message ends in "file_classifications[1]:
    // a number, expected a string". A wrong container is named itself, without an index: a string
    // in place of the app_classification_groups list gives "app_classification_groups: a string,
    // expected an array". Empty containers of the wrong kind are refused as well, as the
    // json::array() given for a whole section shows.
    const std::vector<Case> cases = {
        // DLP
        {"/DLP_CONTROL_POLICY", json::array(), "DLP_CONTROL_POLICY: an array, expected an object"},
        {"/DLP_CONTROL_POLICY/APP_FILE_ACCESS_POLICIES", json::object(),
         "DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES: an object, expected an array"},
        {"/DLP_CONTROL_POLICY/APP_FILE_ACCESS_POLICIES/1", "block",
         "DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES[1]: a string, expected an object"},
        {"/DLP_CONTROL_POLICY/APP_FILE_ACCESS_POLICIES/0/action", true,
         "DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES[0].action: a boolean, expected a string or a number"},
        {"/DLP_CONTROL_POLICY/APP_FILE_ACCESS_POLICIES/0/app_classification_groups", "g1",
         "DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES[0].app_classification_groups: a string, expected an array"},
        {"/DLP_CONTROL_POLICY/APP_FILE_ACCESS_POLICIES/1/file_classifications", json::array({"c1", 7}),
         "DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES[1].file_classifications[1]: a number, expected a string"},
        {"/CLASSIFICATIONS/FILE_CLASSIFICATIONS/c1/signatures/s1", json::object(),
         "CLASSIFICATIONS.FILE_CLASSIFICATIONS.c1.signatures.s1: an object, expected an array"},
        {"/CLASSIFICATIONS/FILE_CLASSIFICATIONS/c1/signatures/s1/0/content_classifications", 1,
         "CLASSIFICATIONS.FILE_CLASSIFICATIONS.c1.signatures.s1[0].content_classifications: a number, expected an "
         "object or an array"},
        {"/CLASSIFICATIONS/APP_CLASSIFICATIONS/a1/app_name", "com.example.editor",
         "CLASSIFICATIONS.APP_CLASSIFICATIONS.a1.app_name: a string, expected an array"},
        {"/CLASSIFICATION_GROUPS/APP_CLASSIFICATION_GROUPS/g1/app_classification_ids", json::array({json::array()}),
         "CLASSIFICATION_GROUPS.APP_CLASSIFICATION_GROUPS.g1.app_classification_ids[0]: an array, expected a string"},
        // Device control
        {"/DEVICE_CONTROL_POLICY", json::array({1}), "DEVICE_CONTROL_POLICY: an array, expected an object"},
        {"/DEVICE_CONTROL_POLICY/DEVICE_CONTROL_POLICY_DATA", "block",
         "DEVICE_CONTROL_POLICY.DEVICE_CONTROL_POLICY_DATA: a string, expected an object"},
        {"/DEVICE_CONTROL_POLICY/DEVICE_CONTROL_POLICY_DATA/usb_storage_device", "block",
         "DEVICE_CONTROL_POLICY.DEVICE_CONTROL_POLICY_DATA.usb_storage_device: a string, expected an object or a "
         "number"},
        {"/DEVICE_CONTROL_POLICY/DEVICE_CONTROL_POLICY_DATA/usb_storage_device/action", json::object(),
         "DEVICE_CONTROL_POLICY.DEVICE_CONTROL_POLICY_DATA.usb_storage_device.action: an object, expected a string or "
         "a number"},
        {"/DEVICE_CONTROL_POLICY/DEVICE_CONTROL_POLICY_DATA/usb_storage_device/exceptions", json::array(),
         "DEVICE_CONTROL_POLICY.DEVICE_CONTROL_POLICY_DATA.usb_storage_device.exceptions: an array, expected an "
         "object"},
        {"/DEVICE_CONTROL_POLICY/DEVICE_CONTROL_POLICY_DATA/usb_storage_device/exceptions/e1/device_classification_id",
         5,
         "DEVICE_CONTROL_POLICY.DEVICE_CONTROL_POLICY_DATA.usb_storage_device.exceptions.e1.device_classification_id: "
         "a number, expected a string"},
        {"/DEVICE_CONTROL_POLICY/DEVICE_CONTROL_POLICY_DATA/schedule_classification_group_id", 3,
         "DEVICE_CONTROL_POLICY.DEVICE_CONTROL_POLICY_DATA.schedule_classification_group_id: a number, expected a "
         "string or null"},
        {"/classification/device/d1/device_type", "1",
         "classification.device.d1.device_type: a string, expected a number"},
        {"/classification/device/d1/vid", 2385, "classification.device.d1.vid: a number, expected a string or null"},
        {"/classification_group/device/dg", "d1", "classification_group.device.dg: a string, expected an array"},
        {"/CLASSIFICATION_GROUPS/SCHEDULE_CLASSIFICATION_GROUPS/hours", "hours",
         "CLASSIFICATION_GROUPS.SCHEDULE_CLASSIFICATION_GROUPS.hours: a string, expected an array"},
        // Application control
        {"/APP_CONTROL_POLICY", "block", "APP_CONTROL_POLICY: a string, expected an object"},
        {"/APP_CONTROL_POLICY/APP_CONTROL_POLICY_DATA", json::object(),
         "APP_CONTROL_POLICY.APP_CONTROL_POLICY_DATA: an object, expected an array"},
        {"/APP_CONTROL_POLICY/APP_CONTROL_POLICY_DATA/0/action", nullptr,
         "APP_CONTROL_POLICY.APP_CONTROL_POLICY_DATA[0].action: null, expected a string or a number"},
        {"/APP_CONTROL_POLICY/APP_CONTROL_POLICY_DATA/0/app_classification_group_id", json::array({"g1"}),
         "APP_CONTROL_POLICY.APP_CONTROL_POLICY_DATA[0].app_classification_group_id: an array, expected a string or "
         "null"},
        {"/CLASSIFICATIONS/APP_CLASSIFICATIONS/a1/publisher", json::array({1}),
         "CLASSIFICATIONS.APP_CLASSIFICATIONS.a1.publisher[0]: a number, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        // Each case starts from a new well-typed document, so its one replacement is the sole
        // fault. If faults piled up, an earlier one could be named in place of the one under test.
        json document = wellTyped();
        // Indexing a non-const document by pointer creates a member that is absent. The case for
        // file_classifications of policy 1 relies on this, since that policy has no such member in
        // wellTyped().
        document[json::json_pointer(c.pointer)] = c.value;
        // The fallback text turns a wrongly accepted document into a readable mismatch, where
        // reading an empty optional directly would be undefined or throw.
        EXPECT_EQ(firstMistypedMember(document).value_or("<passed>"), c.named);
    }
}

TEST(PolicyShape, OfTwoWrongMembersTheFirstIsNamedAndLongKeysAreCut) {
    json document = wellTyped();
    // Both policies get the same fault, so the index in the message is what tells them apart: [0]
    // is expected, which fixes the order of the check to the order of the list.
    document["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"][0]["action"] = json::array();
    document["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"][1]["action"] = json::array();
    EXPECT_EQ(firstMistypedMember(document).value_or(""),
              "DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES[0].action: an array, expected a string or a number");

    json longKey = wellTyped();
    // The value 1 is wrong because a device group must be an array, so the message has to include
    // this 5000-character key in its path.
    longKey["classification_group"]["device"][std::string(5000, 'k')] = 1;
    const std::string named = firstMistypedMember(longKey).value_or("");
    // The limit covers the whole message, meaning the path and the type text together. With the
    // key uncut it would be over 5000 characters.
    EXPECT_LT(named.size(), 300u) << named;
    // Searching backwards from position 0 can match only at the start, so this is a "begins with"
    // check. It shows that the enclosing sections and the beginning of the long key survive the
    // cut, which keeps the message useful for finding the member.
    EXPECT_EQ(named.rfind("classification_group.device.kkk", 0), 0u) << named;
}

TEST(PolicyShape, AWronglyTypedAppJsonIsNotPublishedAtStartUp) {
    zeph::testing::TempRoot root;
    coreUtility::CommandHandler commands;
    // The temporary root is set up before the store and the file, and the load is a separate call,
    // so app.json can be put in place between construction and loading.
    GlobalConfigs configs{commands};
    json document = wellTyped();
    // The text stays valid JSON with an object at the top, so neither the parser nor the check for
    // an object can be what refuses it. The other sections remain well typed, yet one wrong member
    // keeps the entire document from being published.
    document["APP_CONTROL_POLICY"]["APP_CONTROL_POLICY_DATA"] = "block";
    root.writeFile(zeph::paths::kAppJson, document.dump());
    zeph::testing::CapturedLog general(LOGGER);

    configs.initGlobalConfigs();

    EXPECT_EQ(configs.getJsonConfig(), json::object());
    // A document that is published at start-up queues APP_START, so an empty queue confirms that
    // the refusal happened before that step.
    EXPECT_TRUE(zeph::testing::drainQueuedCommands(commands).empty());
    // The log line carries the same path and type text that firstMistypedMember returns. Counting
    // instead of merely finding it also catches a refusal that is reported twice.
    EXPECT_EQ(general.count("app.json: policy refused, wrong type at APP_CONTROL_POLICY.APP_CONTROL_POLICY_DATA: a "
                            "string, expected an array"),
              1u);
}

}  // namespace
