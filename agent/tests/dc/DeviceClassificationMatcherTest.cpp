// Device records against device classifications.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dc/DeviceClassificationMatcher.h"

namespace {

using nlohmann::json;
using namespace qorv::dc;

// Files the classification under the id "C" in the "device" part, the id the tests pass to the
// evaluator.
json documentWith(const json& classification) {
    return json{{"classification", {{"device", {{"C", classification}}}}}};
}

// The record nearly every case is measured against. Its vid 0x5AC is 1452 in decimal and appears
// as "5ac" in messages, without leading zeros or prefix.
ZephDeviceUsbStg flashDrive() {
    ZephDeviceUsbStg drive;
    drive.setDeviceName("USB Flash Drive");
    drive.setVid(0x5AC);
    drive.setPid(0x12A8);
    drive.setSerialNum("ABC123");
    return drive;
}

// The verdict and the message are both pinned. The text "untouched" stands for a call that
// returned without writing a message at all, which is what happens when a rule has no usable
// field.
struct Row {
    const char* name;
    json classification;
    bool fits;
    std::string message;  // "*" + prefix: the message starts with it
};

void expectRows(const std::vector<Row>& rows, const ZephDeviceBase& device) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The marker is set before each call, so a row can tell a message written by the evaluator
        // from one it never touched.
        std::string message = "untouched";
        EXPECT_EQ(evaluate_device_classificn_id("C", documentWith(row.classification), &device, message), row.fits);
        if (!row.message.empty() && row.message[0] == '*') {
            // rfind with position 0 can match only at the very start, which makes it a prefix
            // test. The leading asterisk is dropped first because it belongs to the table and not
            // to the message.
            EXPECT_EQ(message.rfind(row.message.substr(1), 0), 0u) << message;
        } else {
            EXPECT_EQ(message, row.message);
        }
    }
}

// The start shared by messages about a compared field. Rows append the rest exactly as produced,
// including the uneven "field: ]" bracket of the name, serial and instance id texts, so tidying
// that text breaks these rows.
const std::string kHead = "devClassificnId: [C],device_type: [USB_STG:1]";

// A rule fits only if every field it gives fits, and at least one must be given: a rule with just
// the kind fits nothing. Name, vid with pid, serial and instance id each add a condition, and the
// first that fails ends the check. The pid is looked at only when a vid is given. The message
// describes the last field compared, except that vid and pid appear together.
TEST(DeviceClassification, UsbShapedFieldsOfAUsbDisk) {
    // The vid text is read as hexadecimal: a 0x prefix and a leading blank are accepted and
    // reading stops at the first other character, so "5acz" is still 0x5AC while "zz" yields
    // nothing. "1000005ac" must fail although its low 32 bits are 0x5AC, which shows the value is
    // not cut down before comparing. A JSON number counts as not given, even 1452, which equals
    // 0x5AC. For the kind, -1 is shown as 4294967295, its value as an unsigned 32-bit number.
    const std::vector<Row> rows = {
        {"pattern anywhere, any case", {{"device_type", 1}, {"device_name_regex", "flash"}}, true,
         kHead + " field: ]device_name_regex], value: [USB Flash Drive], json value: [flash], matchedRes: [1]"},
        {"anchored pattern", {{"device_type", 1}, {"device_name_regex", "^Drive"}}, false,
         kHead + " field: ]device_name_regex], value: [USB Flash Drive], json value: [^Drive], matchedRes: [0]"},
        {"bad pattern", {{"device_type", 1}, {"device_name_regex", "("}}, false,
         "*Exception in Func [evaluate_usb_stg_dev_classification_id:"},
        {"vid 05ac", {{"device_type", 1}, {"vid", "05ac"}}, true,
         kHead + ", field: [vid], value: [5ac], json value: [05ac], matchedRes: [1]"},
        {"vid 0x05AC", {{"device_type", 1}, {"vid", "0x05AC"}}, true, "*" + kHead},
        {"vid after a blank", {{"device_type", 1}, {"vid", " 5ac"}}, true, "*" + kHead},
        {"vid stops at z", {{"device_type", 1}, {"vid", "5acz"}}, true, "*" + kHead},
        {"vid zz", {{"device_type", 1}, {"vid", "zz"}}, false,
         kHead + ", field: [vid], value: [5ac], json value: [zz], matchedRes: [0]"},
        {"signed vid", {{"device_type", 1}, {"vid", "-5ac"}}, false, "*" + kHead},
        {"vid beyond 32 bits", {{"device_type", 1}, {"vid", "1000005ac"}}, false, "*" + kHead},
        {"vid 1ffffffff", {{"device_type", 1}, {"vid", "1ffffffff"}}, false, "*" + kHead},
        {"numeric vid is not given", {{"device_type", 1}, {"vid", 1452}}, false, "untouched"},
        {"empty vid is not given", {{"device_type", 1}, {"vid", ""}, {"serial_number", "abc123"}}, true, "*" + kHead},
        {"vid and pid", {{"device_type", 1}, {"vid", "05ac"}, {"pid", "12a8"}}, true,
         kHead + ", field: [vid], value: [5ac], json value: [05ac], matchedRes: [1], field: [pid], value: [12a8], json "
                 "value: [12a8], matchedRes: [1]"},
        {"vid and another pid", {{"device_type", 1}, {"vid", "05ac"}, {"pid", "12a9"}}, false,
         kHead + ", field: [vid], value: [5ac], json value: [05ac], matchedRes: [1], field: [pid], value: [12a8], json "
                 "value: [12a9], matchedRes: [0]"},
        {"pid without vid is never read", {{"device_type", 1}, {"pid", "ffff"}}, false, "untouched"},
        {"pid without vid beside a fitting name", {{"device_type", 1}, {"pid", "ffff"}, {"device_name_regex", "usb"}}, true,
         "*" + kHead},
        {"serial any case", {{"device_type", 1}, {"serial_number", "abc123"}}, true,
         kHead + " field: ]serial_number], value: [ABC123], json value: [abc123], matchedRes: [1]"},
        {"longer serial", {{"device_type", 1}, {"serial_number", "abc1234"}}, false,
         kHead + " field: ]serial_number], value: [ABC123], json value: [abc1234], matchedRes: [0]"},
        {"instance id never fits", {{"device_type", 1}, {"device_instance_id", "USB\\VID_05AC"}}, false,
         kHead + " field: ]device_instance_id], value: [], json value: [USB\\VID_05AC], matchedRes: [0]"},
        {"first failing field ends the rule", {{"device_type", 1}, {"device_name_regex", "nomatch"}, {"vid", "05ac"}}, false,
         "*" + kHead + " field: ]device_name_regex]"},
        {"every field fits", {{"device_type", 1}, {"device_name_regex", "drive$"}, {"vid", "5AC"}, {"pid", "0x12A8"}, {"serial_number", "AbC123"}},
         true, kHead + " field: ]serial_number], value: [ABC123], json value: [AbC123], matchedRes: [1]"},
        {"only the kind", {{"device_type", 1}}, false, "untouched"},
        {"float kind", {{"device_type", 1.0}, {"vid", "5ac"}}, true, "*" + kHead},
        {"kind as text", {{"device_type", "1"}, {"vid", "5ac"}}, false, "'device_type' doesn't contain valid type"},
        {"no kind", {{"vid", "5ac"}}, false, "'device_type' doesn't contain valid type"},
        {"another kind", {{"device_type", 3}, {"vid", "5ac"}}, false,
         "device_type doesn't matched with json 'device_type' value! device_type: [USB_STG:1], json device_type: [3]"},
        {"negative kind wraps", {{"device_type", -1}}, false,
         "device_type doesn't matched with json 'device_type' value! device_type: [USB_STG:1], json device_type: "
         "[4294967295]"},
    };
    // All rows share one record, so any difference in verdict or message comes from the
    // classification alone.
    expectRows(rows, flashDrive());
}

// Device makers choose the names: a pattern that backtracks exponentially elsewhere still ends
// (a 64-letter name would take hours with a backtracking matcher), and a construct without a
// linear-time match is a bad pattern.
TEST(DeviceClassification, NamePatternsMatchInLinearTime) {
    // Here the device name varies along with the pattern, which the fixed record of the other
    // table does not allow.
    struct PatternRow {
        const char* name;
        std::string deviceName;
        std::string pattern;
        bool fits;
        std::string message;  // "*" + prefix as in Row
    };
    // The final "!" keeps the nested repeat from ever matching. Sixty-four letters can be cut into
    // non-empty groups in 2^63 ways, and a backtracking matcher could try them all before giving
    // up.
    const std::string letters64(64, 'a');
    const std::vector<PatternRow> rows = {
        {"nested repeat, 64 letters and a bang", letters64 + "!", "^(\\w+\\s?)+$", false, "*" + kHead},
        {"nested repeat fits a plain name", "Flash Drive", "^(\\w+\\s?)+$", true, "*" + kHead},
        {"case-insensitive class", "SANDISK Ultra 3", "sandisk.*ultra [0-9]", true, "*" + kHead},
        {"dot stops at a line break", "Flash\nDrive", "flash.drive", false, "*" + kHead},
        {"back-reference", "aa", "(a)\\1", false, "*Exception in Func [evaluate_usb_stg_dev_classification_id:"},
        {"look-ahead", "ab", "a(?=b)", false, "*Exception in Func [evaluate_usb_stg_dev_classification_id:"},
    };
    for (const PatternRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, with only the name replaced, so the kind still fits and the
        // pattern decides.
        ZephDeviceUsbStg drive = flashDrive();
        drive.setDeviceName(row.deviceName);
        std::string message;
        EXPECT_EQ(evaluate_device_classificn_id("C", documentWith({{"device_type", 1}, {"device_name_regex", row.pattern}}),
                                                &drive, message),
                  row.fits);
        // Every message in this table carries the asterisk, so it can be stripped without testing
        // for it. A pattern that is refused differs from one that fails to match in its text
        // alone, as both return false.
        EXPECT_EQ(message.rfind(row.message.substr(1), 0), 0u) << message;
    }
}

// Compiled patterns are kept between calls: answers and errors stay those of the first call.
TEST(DeviceClassification, RepeatedPatternsGiveTheSameAnswersAndErrors) {
    const ZephDeviceUsbStg drive = flashDrive();
    ZephDeviceUsbStg other = flashDrive();
    other.setDeviceName("Card Reader");
    // The first round compiles the patterns; the two after it show whether a kept result behaves
    // the same.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string message;
        EXPECT_TRUE(evaluate_device_classificn_id("C", documentWith({{"device_type", 1}, {"device_name_regex", "FLASH"}}),
                                                  &drive, message));
        // The same pattern against another name has to give another answer: what may be kept is
        // the compiled pattern, not the verdict for a device.
        EXPECT_FALSE(evaluate_device_classificn_id("C", documentWith({{"device_type", 1}, {"device_name_regex", "FLASH"}}),
                                                   &other, message));
        // Emptied so that the error checked below must come from this call and not from an earlier
        // one.
        message.clear();
        // A pattern that cannot be compiled must report its error every time, and not turn into a
        // silent mismatch once it has been seen.
        EXPECT_FALSE(evaluate_device_classificn_id("C", documentWith({{"device_type", 1}, {"device_name_regex", "("}}),
                                                   &drive, message));
        EXPECT_EQ(message.rfind("Exception in Func [evaluate_usb_stg_dev_classification_id:", 0), 0u) << message;
    }
}

TEST(DeviceClassification, PrintersMatchByNameOnly) {
    ZephDevicePrinter printer;
    printer.deviceName = "Office LaserJet";
    // Unlike the text for a USB disk, the printer's message gives neither the name nor the
    // pattern, only the result as 1 or 0.
    const std::string head = "devClassificnId: [C],device_type: [PRINTER:5] field: ]device_name_regex], matchedRes: ]";
    // Matching ignores case and may begin anywhere, so "laser" is found in "Office LaserJet",
    // while "^laser" fails because the name begins with "Office". The vid and serial number in the
    // third row are ignored for a printer, which leaves the rule without a usable field and the
    // message untouched.
    const std::vector<Row> rows = {
        {"name fits", {{"device_type", 5}, {"device_name_regex", "laser"}}, true, head + "1]"},
        {"name does not fit", {{"device_type", 5}, {"device_name_regex", "^laser"}}, false, head + "0]"},
        {"no pattern", {{"device_type", 5}, {"vid", "5ac"}, {"serial_number", "x"}}, false, "untouched"},
        {"bad pattern", {{"device_type", 5}, {"device_name_regex", "[a"}}, false,
         "*Exception in Func [evaluate_printer_dev_classification_id:"},
    };
    expectRows(rows, printer);
}

// The device_type label and the C++ class of a record are checked separately. A record whose label
// agrees with the rule must still be of the class that belongs to that kind, otherwise the cast
// fails and nothing fits.
TEST(DeviceClassification, EachKindNeedsItsOwnRecordClass) {
    struct KindRow {
        std::shared_ptr<ZephDeviceBase> device;
        std::uint32_t kind;
        std::string castFailure;  // empty: the class fits
    };
    // Changes the label and leaves the class alone. As the label then agrees with the rule's
    // device_type, the kind check passes and the cast is what is left to fail.
    auto relabelled = [](std::shared_ptr<ZephDeviceBase> device, ZEPH_DEVICE_TYPE_ENUM kind) {
        device->deviceType = kind;
        return device;
    };
    // The first four rows pair each label with its own class; the others carry a foreign label,
    // and the expected text names the class the evaluator tried to reach.
    const std::vector<KindRow> rows = {
        {std::make_shared<ZephDeviceUsbStg>(), 1, ""},
        {std::make_shared<ZephDeviceSerialPort>(), 2, ""},
        {std::make_shared<ZephDevicePortable>(), 3, ""},
        {std::make_shared<ZephDeviceWebcam>(), 4, ""},
        {relabelled(std::make_shared<ZephDeviceUsbStg>(), PORTABLE_DEVICE), 3,
         "dynamic_cast failed from 'ZephDeviceBase' to 'ZephDevicePortable*'"},
        {relabelled(std::make_shared<ZephDevicePortable>(), USB_STG), 1,
         "dynamic_cast failed from 'ZephDeviceBase' to 'ZephDeviceUsbStg*'"},
        {relabelled(std::make_shared<ZephDeviceWebcam>(), SERIAL_PORT), 2,
         "dynamic_cast failed from 'ZephDeviceBase' to 'ZephDeviceSerialPort*'"},
        {relabelled(std::make_shared<ZephDeviceSerialPort>(), WEBCAM), 4,
         "dynamic_cast failed from 'ZephDeviceBase' to 'ZephDeviceWebcam*'"},
        {relabelled(std::make_shared<ZephDeviceUsbStg>(), PRINTER), 5,
         "dynamic_cast failed from 'ZephDeviceBase' to 'ZephDevicePrinter*'"},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.kind);
        // Sets a serial number through the shared base wherever the class has one, so a rule
        // asking for "s1" fits as soon as the cast works. The cast gives null for other classes,
        // and those are left as they are.
        auto* usbShaped = dynamic_cast<ZephUsbShapedDevice*>(row.device.get());
        if (usbShaped != nullptr) usbShaped->setSerialNum("S1");
        std::string message;
        const bool fits = evaluate_device_classificn_id(
            "C", documentWith({{"device_type", row.kind}, {"serial_number", "s1"}}), row.device.get(), message);
        // An empty failure text means the class is right, so the verdict has to be true in exactly
        // those rows.
        EXPECT_EQ(fits, row.castFailure.empty());
        if (!row.castFailure.empty()) {
            EXPECT_EQ(message, row.castFailure);
        }
    }
}

TEST(DeviceClassification, NoRecordNoClassificationOrAnUnmatchedKindFitsNothing) {
    const ZephDeviceUsbStg drive = flashDrive();
    // The wording, "objet" included, is compared literally with the evaluator's output.
    const std::string notObject =
        "json doesn't contain valid device classification id section in classification part! it must be objet {} format";
    // Ends just before the text of the JSON error itself, which the rows leave open by matching
    // only the prefix.
    const std::string lookupError =
        "json doesn't contain valid device classification id section in classification part! ERROR: ";
    struct DocRow {
        const char* name;
        json document;
        std::string message;
    };
    // Two failures are kept apart. When the path can be followed but gives no object at the id,
    // the fixed text is the whole message; when a level on the way has the wrong type, the lookup
    // itself fails and its error is appended.
    const std::vector<DocRow> rows = {
        {"missing id", json{{"classification", {{"device", json::object()}}}}, notObject},
        {"id not an object", json{{"classification", {{"device", {{"C", json::array()}}}}}}, notObject},
        {"no classification", json::object(), notObject},
        {"device not an object", json{{"classification", {{"device", "x"}}}}, "*" + lookupError},
        {"document not an object", json::array(), "*" + lookupError},
    };
    for (const DocRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string message;
        EXPECT_FALSE(evaluate_device_classificn_id("C", row.document, &drive, message));
        if (row.message[0] == '*') {
            EXPECT_EQ(message.rfind(row.message.substr(1), 0), 0u) << message;
        } else {
            EXPECT_EQ(message, row.message);
        }
    }

    std::string message;
    // The classification is valid and would fit the drive, so the null record is the only reason
    // to refuse.
    EXPECT_FALSE(evaluate_device_classificn_id("C", documentWith({{"device_type", 1}, {"vid", "5ac"}}), nullptr, message));
    EXPECT_EQ(message, "obj base pointer is null");

    ZephDeviceUsbStg bluetoothLabelled = flashDrive();
    // The label agrees with the 8 in the rule, since a mismatch would have written a message.
    // Nothing evaluates that kind, so the result is false and the marker survives, although the
    // vid would fit.
    bluetoothLabelled.deviceType = BLUETOOTH;
    message = "untouched";
    EXPECT_FALSE(evaluate_device_classificn_id("C", documentWith({{"device_type", 8}, {"vid", "5ac"}}),
                                               &bluetoothLabelled, message));
    EXPECT_EQ(message, "untouched");
}

TEST(DeviceClassification, RecordsStartEmptyAndNameTheirKinds) {
    ZephDeviceUsbStg drive = flashDrive();
    // Starts from a filled record, so empty fields afterwards are the work of reset. The kind goes
    // back to the class's own value and not to zero.
    drive.reset();
    EXPECT_EQ(drive.deviceType, USB_STG);
    EXPECT_EQ(drive.deviceName, "");
    EXPECT_EQ(drive.serialNum, "");
    EXPECT_EQ(drive.vid, 0u);
    EXPECT_EQ(drive.pid, 0u);
    EXPECT_EQ(ZephDevicePortable().deviceType, PORTABLE_DEVICE);
    EXPECT_EQ(ZephDevicePrinter().deviceType, PRINTER);
    // Numbers just outside the kinds, 0 and 10, give an empty name, whereas 9 is a kind of its own
    // whose name happens to be "UNKNOWN".
    EXPECT_EQ(deviceTypeName(0), "");
    EXPECT_EQ(deviceTypeName(3), "PORTABLE_DEVICE");
    EXPECT_EQ(deviceTypeName(9), "UNKNOWN");
    EXPECT_EQ(deviceTypeName(10), "");
}

TEST(DeviceClassificationGroup, AnyListedClassificationFits) {
    const ZephDeviceUsbStg drive = flashDrive();
    // "Other" fails on its vid, "Fits" matches by serial number and "AlsoFits" by vid, so the
    // message reveals which of them decided.
    json document = {{"classification",
                      {{"device",
                        {{"Other", {{"device_type", 1}, {"vid", "ffff"}}},
                         {"Fits", {{"device_type", 1}, {"serial_number", "abc123"}}},
                         {"AlsoFits", {{"device_type", 1}, {"vid", "5ac"}}}}}}}};
    const std::string notArray =
        "json doesn't contain valid device classification_group id section in classification_group part! it must be "
        "array format []";
    // The group is kept as raw json because several rows need one that is not a proper list of
    // ids.
    struct GroupRow {
        const char* name;
        json group;  // null: no group in the document
        bool fits;
        std::string message;
    };
    // In the first row "Other" is tried and fails, then "Fits" succeeds and the search stops, so
    // the message never mentions "AlsoFits". If nothing fits, the message of the last attempt
    // remains; an empty group makes no attempt and leaves it empty. The number 5 raises an error
    // that ends the whole evaluation, so the "Fits" behind it is not reached.
    const std::vector<GroupRow> rows = {
        {"first fit ends the search", {"Other", "Fits", "AlsoFits"}, true,
         "devClassificnId: [Fits],device_type: [USB_STG:1] field: ]serial_number], value: [ABC123], json value: "
         "[abc123], matchedRes: [1]"},
        {"none fits", {"Other"}, false, "*devClassificnId: [Other]"},
        {"empty group", json::array(), false, ""},
        {"missing group", nullptr, false, notArray},
        {"not an array", "Fits", false, notArray},
        {"element not a text", {5, "Fits"}, false, "*Exception in Func [evaluate_device_classificn_group_id:"},
    };
    for (const GroupRow& row : rows) {
        SCOPED_TRACE(row.name);
        json withGroup = document;
        // Indexing creates the missing levels on the way. For a null row it is skipped, so the
        // document then has no "classification_group" at all rather than one holding null.
        if (!row.group.is_null()) withGroup["classification_group"]["device"]["G"] = row.group;
        const json untouched = withGroup;
        std::string message;
        EXPECT_EQ(evaluate_device_classificn_group_id("G", withGroup, &drive, message), row.fits);
        if (!row.message.empty() && row.message[0] == '*') {
            EXPECT_EQ(message.rfind(row.message.substr(1), 0), 0u) << message;
        } else {
            EXPECT_EQ(message, row.message);
        }
        // Guards against lookups that write: indexing a mutable json object with a missing key
        // inserts a null entry, which this comparison would show.
        EXPECT_EQ(withGroup, untouched);
    }
    std::string message;
    // Here the section itself is a number, so the lookup fails with an error instead of finding no
    // array.
    EXPECT_FALSE(evaluate_device_classificn_group_id("G", json{{"classification_group", 5}}, &drive, message));
    EXPECT_EQ(message.rfind("json doesn't contain valid device classification_group id section in classification_group "
                            "part! ERROR: ",
                            0),
              0u);
}

// Any JSON type at any level: false or a text, never a throw, never a change to the document.
TEST(DeviceClassification, HostileDocumentsNeitherThrowNorChange) {
    const ZephDeviceUsbStg drive = flashDrive();
    ZephDevicePrinter printer;
    // One value for each JSON type, with extremes among the numbers: the largest unsigned 64-bit
    // integer and a float far beyond any integer type. The text "(" is also a pattern that does
    // not compile.
    const std::vector<json> values = {nullptr, false, -3, 18446744073709551615u, 2.5e300, "(", json::array({"C"}),
                                      json::object()};
    // The starting document holds every field a USB rule can have plus a group that refers to it,
    // so each of those places gets replaced in turn.
    const json base = {{"classification", {{"device", {{"C", {{"device_type", 1}, {"device_name_regex", "usb"}, {"vid", "5ac"}, {"pid", "1"}, {"serial_number", "a"}, {"device_instance_id", "b"}}}}}}},
                       {"classification_group", {{"device", {{"G", {"C"}}}}}}};
    // flatten lists each leaf under its full path, so a field added to the base document is
    // covered without touching the loops.
    const json leaves = base.flatten();
    for (const auto& entry : leaves.items()) {
        const json::json_pointer leaf(entry.key());
        std::vector<json::json_pointer> places = {leaf};
        // Walks from the leaf to the root, adding every level above it.
        // "/classification/device/C/vid" gives five places: itself, "C", "device",
        // "classification" and the whole document. The empty root pointer is added too, because
        // the loop tests for it only after the push.
        for (json::json_pointer up = leaf; !up.empty();) {
            up = up.parent_pointer();
            places.push_back(up);
        }
        for (const auto& place : places) {
            for (const json& value : values) {
                json document = base;
                // With the root pointer this replaces the entire document, so the evaluators also
                // meet a bare number, text or null.
                document[place] = value;
                // Copied after the replacement, since the question is whether the evaluators
                // change what they were given.
                const json untouched = document;
                SCOPED_TRACE(place.to_string() + " = " + value.dump());
                std::string message;
                EXPECT_NO_THROW(evaluate_device_classificn_id("C", document, &drive, message));
                // The printer has a different kind from the rule in the base document, so the same
                // documents are also run through the mismatch path.
                EXPECT_NO_THROW(evaluate_device_classificn_id("C", document, &printer, message));
                EXPECT_NO_THROW(evaluate_device_classificn_group_id("G", document, &drive, message));
                // Verdicts are not checked in this test, since some replacements can still leave a
                // rule that fits; what has to hold is that nothing throws and the document stays
                // equal.
                EXPECT_EQ(document, untouched);
            }
        }
    }
}

}  // namespace
