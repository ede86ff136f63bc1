/*
 * Pins down how an access question, made of an application, a file and a data label, becomes an
 * answer and a reason text. The engine tests publish a JSON document, reload the engine with it
 * and then ask, in that order, because a reload brings in the policies and drops the stored
 * answers. Other tests drive the layers beneath directly: the bounded cache with its generation
 * check, the evaluator that words the reasons, the classifier that turns groups into sets of
 * names, and the compiled snapshot that maps an application to its policies. The reason is a
 * string the caller passes in, and several paths leave it as it was, which the tests check as
 * strictly as the answers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DlpPolicyDocuments.h"
#include "dlp/CachedAppClassifier.h"
#include "dlp/DecisionLRUCache.h"
#include "dlp/DlpPolicyEngine.h"
#include "dlp/FileClassificationEvaluator.h"

namespace {

using nlohmann::json;
using qorv::dlp_engine::DecisionKey;
using qorv::dlp_engine::DecisionLRUCache;
using qorv::dlp_engine::DlpPolicyEngine;
using namespace dlp_test;

// Marker put into the reason before a question. Finding it afterwards shows that no step wrote a
// reason, which an empty string could not tell apart from a reason set to empty.
const std::string kUntouched = "untouched";

// One row of the table: a document, a question and all that is checked afterwards. The defaults
// describe the editor opening a FINANCIAL file, so a row names only what differs. Designated
// initializers must follow the order of declaration, so moving a field here means reordering the
// rows.
struct EngineCase {
    std::string name;
    std::optional<json> reloaded = std::nullopt;  // none: the engine never reloads
    std::string app = kEditor;
    DataLabel label = DataLabel::FINANCIAL;
    ACTION_TO_APPLY expected = ACTION_NONE;
    // Stored answers after the one question. An ALLOW is stored like any other answer, so every
    // row that loads a document expects 1, even one whose document is empty or malformed.
    std::size_t cachedAfter = 1;
    std::string reason = kUntouched;
};

// Takes the labels as any JSON value and not only as a list, so that a row can also pass an object
// such as {"any": 2}. The expected reasons show that they end up under a signature named s1.
json oneClassification(json labels) { return {{"c1", classificationListing(std::move(labels))}}; }

// For rows that need control over the signatures themselves: an empty one, one with two
// conditions, or one of the wrong JSON type.
json withSignatures(json signatures) { return {{"c1", {{"signatures", std::move(signatures)}}}}; }

// A row that leaves the reason at its default claims more than its answer: no classification was
// evaluated, because no policy applied to the application or the ids were unusable. A row with the
// "No matching signature" text did reach the evaluator and failed there. Both answer ALLOW, so
// only the reason tells the two apart.
std::vector<EngineCase> engineCases() {
    // The argument is the action of the policy. The number 1 and the word BLOCK both block, while
    // 1.0, true, null and [1] give ACTION_NONE although the classification matched: an unusable
    // action does not turn into ALLOW, and it does not send the engine on to another policy.
    const json blockOnFinancial = financialDocument(1);
    const std::string matched = "Matched classification 'c1' via signature 's1'";
    const std::string noSignature = "No matching signature found for classification 'c1'";
    // Labels are compared as whole integers, FINANCIAL being 2. The value 4294967298 is 2^32 + 2
    // and would match if it were cut to 32 bits. All conditions of a signature must hold, so an
    // empty signature matches any label, while the conditions {1} and {2} together can match
    // neither label. A signature that is no array is passed over, and the next one still counts.
    return {
        {.name = "no reload allows and caches nothing",
         .expected = ACTION_ALLOW,
         .cachedAfter = 0},
        {.name = "an empty policy list allows, cached",
         .reloaded = document(json::array(), oneClassification({2})),
         .expected = ACTION_ALLOW},
        {.name = "a document without any section allows", .reloaded = json::object(), .expected = ACTION_ALLOW},
        {.name = "the first matching policy decides",
         .reloaded = document(json::array({policy(1), policy(2)}), oneClassification({2})),
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "a policy the application is not in is passed over",
         .reloaded = document(json::array({policy(2, {"g2"}), policy(1)}), oneClassification({2})),
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "action number 1 blocks",
         .reloaded = financialDocument(1),
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "action word BLOCK blocks",
         .reloaded = financialDocument("BLOCK"),
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "action word readonly",
         .reloaded = financialDocument("ReadOnly"),
         .expected = ACTION_READ_ONLY,
         .reason = matched},
        {.name = "action text \"2\" allows",
         .reloaded = financialDocument("2"),
         .expected = ACTION_ALLOW,
         .reason = matched},
        {.name = "no action answers none",
         .reloaded = financialDocument(nullptr),
         .expected = ACTION_NONE,
         .reason = matched},
        {.name = "action 1.0 is no action word",
         .reloaded = financialDocument(1.0),
         .expected = ACTION_NONE,
         .reason = matched},
        {.name = "action true is no action word",
         .reloaded = financialDocument(true),
         .expected = ACTION_NONE,
         .reason = matched},
        {.name = "action [1] is no action word",
         .reloaded = financialDocument(json::array({1})),
         .expected = ACTION_NONE,
         .reason = matched},
        {.name = "the application under another letter case is no member",
         .reloaded = blockOnFinancial,
         .app = "com.example.Editor",
         .expected = ACTION_ALLOW},
        {.name = "another label does not match",
         .reloaded = blockOnFinancial,
         .label = DataLabel::PII,
         .expected = ACTION_ALLOW,
         .reason = noSignature},
        {.name = "a classification id the document lacks is never evaluated",
         .reloaded = document(json::array({policy(1)}), json::object()),
         .expected = ACTION_ALLOW},
        {.name = "an empty signature matches every label",
         .reloaded = document(json::array({policy(1)}), withSignatures({{"s1", json::array()}})),
         .label = DataLabel{7},
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "a combined label is matched by its integer",
         .reloaded = document(json::array({policy(1)}), oneClassification({5})),
         .label = DataLabel{5},
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "two conditions {1} and {2} match label 1 no more than label 2",
         .reloaded = document(
             json::array({policy(1)}),
             withSignatures({{"s1", {{{"content_classifications", {1}}}, {{"content_classifications", {2}}}}}})),
         .expected = ACTION_ALLOW,
         .reason = noSignature},
        {.name = "the text \"2\" names no label",
         .reloaded = document(json::array({policy(1)}), oneClassification({"2"})),
         .expected = ACTION_ALLOW,
         .reason = noSignature},
        {.name = "the number 2.0 names no label",
         .reloaded = document(json::array({policy(1)}), oneClassification({2.0})),
         .expected = ACTION_ALLOW,
         .reason = noSignature},
        {.name = "2^32 + 2 is not label 2",
         .reloaded = document(json::array({policy(1)}), oneClassification({4294967298ULL})),
         .expected = ACTION_ALLOW,
         .reason = noSignature},
        {.name = "labels may be listed as an object's values",
         .reloaded = document(json::array({policy(1)}), oneClassification({{"any", 2}})),
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "a lone number is no list of labels",
         .reloaded = document(json::array({policy(1)}), withSignatures({{"s1", {{{"content_classifications", 2}}}}})),
         .expected = ACTION_ALLOW,
         .reason = noSignature},
        {.name = "a signature that is no array is skipped",
         .reloaded = document(json::array({policy(1)}),
                              withSignatures({{"s0", {{"content_classifications", {2}}}}, {"s1", json::array()}})),
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "a later policy object after one that is no object still counts",
         .reloaded = document(json::array({"junk", policy(1)}), oneClassification({2})),
         .expected = ACTION_BLOCK,
         .reason = matched},
        {.name = "groups given as a text match nothing",
         .reloaded = document(json::array({policy(1, "g1")}), oneClassification({2})),
         .expected = ACTION_ALLOW},
        {.name = "classification ids given as a number match nothing",
         .reloaded = document(json::array({policy(1, {"g1"}, 7)}), oneClassification({2})),
         .expected = ACTION_ALLOW},
        {.name = "a policy list that is an object allows",
         .reloaded = document({{"p", policy(1)}}, oneClassification({2})),
         .expected = ACTION_ALLOW},
        {.name = "a document that is an array allows",
         .reloaded = json::array({blockOnFinancial}),
         .expected = ACTION_ALLOW},
    };
}

// Each row gets an engine of its own, so neither policies nor stored answers carry over, and the
// count of stored answers can be given per row as 0 or 1.
TEST(DlpPolicyEngine, AnswersEachCaseOfTheTable) {
    for (const EngineCase& c : engineCases()) {
        SCOPED_TRACE(c.name);
        DlpPolicyEngine engine;
        // A row without a document asks the engine in the state it has right after construction.
        if (c.reloaded) engine.reload(published(*c.reloaded));
        std::string reason = kUntouched;
        EXPECT_EQ(engine.evaluateFanotifyEvent(app(c.app), file("/Users/a/q.xlsx"), c.label, reason),
                  c.expected);
        EXPECT_EQ(engine.cachedDecisionCount(), c.cachedAfter);
        EXPECT_EQ(reason, c.reason);
    }
}

// A stored answer comes back without its reason, so only the first of two equal questions fills
// the caller's string. The reload then has to drop the answer, since the same key would otherwise
// go on returning BLOCK under a policy that no longer matches.
TEST(DlpPolicyEngine, AHitLeavesTheReasonAloneAndAReloadForgetsTheAnswer) {
    DlpPolicyEngine engine;
    engine.reload(published(financialDocument("block")));
    std::string reason;
    ASSERT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(""), DataLabel::FINANCIAL, reason), ACTION_BLOCK);
    // The first question filled the reason, so the marker is put back to make a write by the
    // second one visible.
    reason = kUntouched;
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(""), DataLabel::FINANCIAL, reason), ACTION_BLOCK);
    EXPECT_EQ(reason, kUntouched);

    // The classification no longer lists the label: the cached answer goes with the reload.
    engine.reload(published(document(json::array({policy("block")}), oneClassification({1}))));
    // Has to be read before the next question, which stores an answer again.
    EXPECT_EQ(engine.cachedDecisionCount(), 0u);
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(""), DataLabel::FINANCIAL, reason), ACTION_ALLOW);
    EXPECT_EQ(reason, "No matching signature found for classification 'c1'");
}

// The global document is published before the engine reloads it. Policy A blocks c1 = FINANCIAL;
// B blocks c2 = FINANCIAL and makes c1 PII. Both block a FINANCIAL file, and so must every
// decision in between: A's policies read with B's classifications would allow it.
TEST(DlpPolicyEngine, ADecisionBetweenAPublicationAndTheReloadSeesOneWholePolicy) {
    auto global = published(financialDocument("block"));
    DlpPolicyEngine engine;
    // The engine must keep all it needs of the document from here on: the assignment below drops
    // the reference held by the test, and the next question still depends on every part of A.
    engine.reload(global);
    global = published(financialUnderC2Document());  // the engine now holds A's only copy

    std::string reason;
    // Nothing has been asked since the reload, so this is a real evaluation and not a stored
    // answer.
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file("/Users/a/q.xlsx"), DataLabel::FINANCIAL, reason),
              ACTION_BLOCK);
    EXPECT_EQ(reason, "Matched classification 'c1' via signature 's1'");

    // The next question repeats the key of the last one. Had its answer survived the reload, the
    // result would still be BLOCK, but the reason would go on naming c1, because a hit does not
    // write it. The text with c2 is therefore the real proof of the switch.
    engine.reload(global);
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file("/Users/a/q.xlsx"), DataLabel::FINANCIAL, reason),
              ACTION_BLOCK);
    EXPECT_EQ(reason, "Matched classification 'c2' via signature 's1'");
    // In B the classification c1 lists PII, but the policy names only c2, so a PII file passes.
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file("/Users/a/r.xlsx"), DataLabel::PII, reason),
              ACTION_ALLOW);
}

// A null document replaces the blocking policy instead of leaving the last good one in force. The
// FINANCIAL question that was blocked before is now allowed, and no reason is written because
// nothing is evaluated.
TEST(DlpPolicyEngine, AnEmptyDocumentPointerAllowsEverything) {
    DlpPolicyEngine engine;
    engine.reload(published(financialDocument("block")));
    engine.reload(std::shared_ptr<const json>());
    std::string reason = kUntouched;
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(""), DataLabel::FINANCIAL, reason), ACTION_ALLOW);
    EXPECT_EQ(reason, kUntouched);
}

TEST(DlpPolicyEngine, KeepsAtMost8192Answers) {
    DlpPolicyEngine engine;
    // An empty document counts as loaded, so its ALLOW answers are stored. Without this reload the
    // engine would store nothing and the count would stay 0.
    engine.reload(published(json::object()));
    std::string reason;
    // Twice as many answers as fit: every shard of the cache overflows.
    for (int i = 0; i < 2 * 8192; ++i) {
        engine.evaluateFanotifyEvent(app(kEditor), file("/f" + std::to_string(i)), DataLabel::PII, reason);
    }
    // The exact figure needs every shard to be full. The 16384 distinct paths give two answers for
    // each place on average, so even an uneven spread fills them all; with barely more than 8192
    // questions a shard hit less often could still have room, and the total would fall short.
    EXPECT_EQ(engine.cachedDecisionCount(), 8192u);
}

// An evaluation that walked the old policy while a reload came in must not leave the old answer
// in the cache.
TEST(DlpPolicyEngine, AnAnswerOfAReplacedPolicyIsNotStored) {
    const json blocking = financialDocument("block");
    const json allowing = financialDocument("allow");
    // The hook has to reload the very engine it is passed to, which does not exist yet when the
    // lambda is written. It goes through this pointer, which must be set before the first
    // question.
    DlpPolicyEngine* subject = nullptr;
    bool reloaded = false;
    // The engine calls this hook in the course of an evaluation. Reloading from inside it stands
    // for a reload that arrives from another thread at that moment, and so makes the race
    // repeatable on a single thread.
    DlpPolicyEngine engine([&] {
        // One replacement is enough. Should the hook fire again for the last question, that
        // evaluation has to run undisturbed.
        if (reloaded) return;
        reloaded = true;
        subject->reload(published(allowing));
    });
    subject = &engine;
    engine.reload(published(blocking));
    std::string reason;
    // The question began under the blocking policy and is still answered by it. The danger lies in
    // storing that BLOCK after the reload has emptied the cache: it would then be served under the
    // allowing policy until the next reload or eviction.
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(""), DataLabel::FINANCIAL, reason),
              ACTION_BLOCK);
    // The checks below mean something only if the policy was really replaced, so the test stops
    // here otherwise.
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(engine.cachedDecisionCount(), 0u);
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(""), DataLabel::FINANCIAL, reason),
              ACTION_ALLOW);
}

// Turns `value` in place into arrays nested far deeper than any stack could recurse through;
// built in place because copying such a value would itself overflow the stack.
void nestDeeply(json& value) {
    value = json::array();
    // Each pass appends an empty array to the innermost one and steps into it, which gives 200000
    // levels without any recursion. The pointer stays valid because an array is not changed again
    // once the loop has stepped into its element.
    json* innermost = &value;
    for (int depth = 0; depth < 200000; ++depth) {
        innermost->push_back(json::array());
        innermost = &innermost->back();
    }
}

// Puts such values in five places: the action, a group id, a condition, a listed label and an
// extra key of the classification. Getting to the end is the main result, since copying or
// printing any of them level by level would exhaust the stack.
TEST(DlpPolicyEngine, DeeplyNestedValuesAreNeitherCopiedNorWrittenOut) {
    // The nulls hold places. The document is assembled while it is still flat, and each deep value
    // is then built where it belongs, so that none is copied on the way.
    json entry = policy(nullptr, {"g1", nullptr});
    json doc = document(json::array({entry}),
                        withSignatures({{"s0", {nullptr}}, {"s1", {{{"content_classifications", {nullptr, 2}}}}}}));
    json& policyEntry = doc["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"][0];
    // An array is no action word, which is why the answer below is ACTION_NONE even though c1
    // matches.
    nestDeeply(policyEntry["action"]);
    nestDeeply(policyEntry["app_classification_groups"][1]);
    json& classification = doc["CLASSIFICATIONS"]["FILE_CLASSIFICATIONS"]["c1"];
    // Makes the only condition of s0 an array instead of an object, so s0 fails and the evaluation
    // has to go on to s1.
    nestDeeply(classification["signatures"]["s0"][0]);
    // Stands ahead of the 2, so the search for the label has to step past it.
    nestDeeply(classification["signatures"]["s1"][0]["content_classifications"][0]);
    nestDeeply(classification["deep"]);

    DlpPolicyEngine engine;
    // Moved because a copy would recurse through all the levels.
    engine.reload(published(std::move(doc)));
    std::string reason;
    EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(""), DataLabel::FINANCIAL, reason), ACTION_NONE);
    EXPECT_EQ(reason, "Matched classification 'c1' via signature 's1'");
}

// Keys that differ only in their path, so the number alone decides whether two of them are equal.
DecisionKey keyOf(int i) { return {kEditor, "/f" + std::to_string(i), DataLabel::PII}; }

// After 8193 inserts into 8192 places exactly one key is gone, the oldest, which is key 0. A
// successful lookup renews a key, so the order of the checks below is part of the test: looking up
// key 2 before the next insert would change which key is evicted.
TEST(DecisionLRUCache, EvictsTheLeastRecentlyUsedBeyondItsCapacity) {
    DecisionLRUCache cache(8192);
    for (int i = 0; i < 8193; ++i) cache.put(keyOf(i), ACTION_BLOCK);
    ACTION_TO_APPLY out = ACTION_NONE;
    EXPECT_FALSE(cache.get(keyOf(0), out));
    EXPECT_TRUE(cache.get(keyOf(1), out));
    EXPECT_EQ(out, ACTION_BLOCK);

    // Key 1 was just used, so the next insert evicts key 2 instead.
    cache.put(keyOf(8193), ACTION_ALLOW);
    EXPECT_TRUE(cache.get(keyOf(1), out));
    EXPECT_FALSE(cache.get(keyOf(2), out));
    EXPECT_EQ(cache.size(), 8192u);
}

// A second store under the same key replaces the answer without taking another place. The final
// size of 1 shows this, and also that the failed lookups insert nothing. Names and paths are
// compared with their letter case.
TEST(DecisionLRUCache, AStoreOverwritesAndKeysDifferInEachField) {
    DecisionLRUCache cache(4);
    cache.put({"a", "f", DataLabel::PII}, ACTION_BLOCK);
    cache.put({"a", "f", DataLabel::PII}, ACTION_ALLOW);
    ACTION_TO_APPLY out = ACTION_NONE;
    EXPECT_TRUE(cache.get({"a", "f", DataLabel::PII}, out));
    EXPECT_EQ(out, ACTION_ALLOW);
    EXPECT_FALSE(cache.get({"A", "f", DataLabel::PII}, out));
    EXPECT_FALSE(cache.get({"a", "F", DataLabel::PII}, out));
    EXPECT_FALSE(cache.get({"a", "f", DataLabel::FINANCIAL}, out));
    EXPECT_EQ(cache.size(), 1u);
}

// A lookup that misses hands out the current generation, and the store that follows gives it back.
// A clear in between makes that generation stale, so the first store is dropped. This is how a
// slow evaluation is kept from putting an outdated answer into a cache that was emptied meanwhile.
TEST(DecisionLRUCache, AnAnswerReadBeforeAClearIsDropped) {
    DecisionLRUCache cache(4);
    ACTION_TO_APPLY out = ACTION_NONE;
    std::uint64_t generation = 0;
    ASSERT_FALSE(cache.get(keyOf(0), out, generation));
    cache.clear();
    cache.put(keyOf(0), ACTION_BLOCK, generation);
    EXPECT_FALSE(cache.get(keyOf(0), out, generation));
    // The same call as the one that was dropped. It takes effect now because the failed lookup
    // just before has renewed the generation.
    cache.put(keyOf(0), ACTION_BLOCK, generation);
    EXPECT_TRUE(cache.get(keyOf(0), out));
}

struct ReasonCase {
    std::string name;
    json classifications;  // FILE_CLASSIFICATIONS of the document
    std::string expected;
};

// Asks the evaluator directly, as the text for a missing id cannot be reached through the engine,
// which does not evaluate ids the document lacks. The signatures of a classification must be an
// object: a missing key, an array and a classification that is a mere text all give the same
// reason.
TEST(FileClassificationEvaluator, GivesEachReasonText) {
    const std::vector<ReasonCase> cases = {
        {"missing id", json::object(), "Classification ID not found: c1"},
        {"no signatures", {{"c1", json::object()}}, "Missing or invalid 'signatures' for classification 'c1'"},
        {"signatures an array",
         {{"c1", {{"signatures", json::array()}}}},
         "Missing or invalid 'signatures' for classification 'c1'"},
        {"classification a text", {{"c1", "x"}}, "Missing or invalid 'signatures' for classification 'c1'"},
        {"matched", oneClassification({3}), "Matched classification 'c1' via signature 's1'"},
        {"none matched", oneClassification({1}), "No matching signature found for classification 'c1'"},
    };
    const qorv::dlp::FileClassificationEvaluator evaluator;
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const json doc = {{"CLASSIFICATIONS", {{"FILE_CLASSIFICATIONS", c.classifications}}}};
        std::string reason;
        // CODEBASE is the integer 3, so the row listing 3 matches and the row listing 1 does not.
        evaluator.evaluate_app_file_access_classificn_id("c1", doc, app(kEditor), file(""), DataLabel::CODEBASE,
                                                         reason);
        EXPECT_EQ(reason, c.expected);
    }
}

// Input of the wrong form gets a text of its own, whereas a well-formed condition that simply does
// not hold writes nothing. A caller can therefore not take the reason as proof that the latest
// check wrote it.
TEST(FileClassificationEvaluator, SignatureAndConditionReasons) {
    const qorv::dlp::FileClassificationEvaluator evaluator;
    std::string reason;
    EXPECT_FALSE(evaluator.evaluate_signature(json::object(), app(kEditor), file(""), DataLabel::PII, reason));
    EXPECT_EQ(reason, "Signature definition must be an array");
    EXPECT_FALSE(evaluator.evaluate_condition(json::array({1}), app(kEditor), file(""), DataLabel::PII, reason));
    EXPECT_EQ(reason, "Invalid condition format (expected object)");
    EXPECT_FALSE(evaluator.evaluate_condition({{"size", 1}}, app(kEditor), file(""), DataLabel::PII, reason));
    EXPECT_EQ(reason, "Unsupported condition type encountered");

    // An unmatched list leaves the text of the earlier failure.
    reason = kUntouched;
    EXPECT_FALSE(evaluator.evaluate_condition({{"content_classifications", {2, 3}}}, app(kEditor), file(""),
                                              DataLabel::PII, reason));
    EXPECT_EQ(reason, kUntouched);
    // The first false condition ends the signature.
    EXPECT_FALSE(evaluator.evaluate_signature(json::array({{{"content_classifications", {2}}}, "junk"}), app(kEditor),
                                              file(""), DataLabel::PII, reason));
    // Had the walk gone on to "junk", the reason would now say that the condition format is
    // invalid.
    EXPECT_EQ(reason, kUntouched);
}

// A group becomes the union of the names of its classifications. Unusable pieces are skipped one
// by one: the number 2 among the names, the number 5, the unknown id and the text under ac3. A
// group without a usable list of ids, like g2 and g3, gets no entry at all, hence the single
// group.
TEST(CachedAppClassifier, GroupsHoldTheNamesOfTheirKnownClassifications) {
    const json doc = {
        {"CLASSIFICATIONS",
         {{"APP_CLASSIFICATIONS",
           {{"ac1", {{"app_name", {"one", 2, "two"}}}}, {"ac2", {{"app_name", {"three"}}}}, {"ac3", "x"}}}}},
        {"CLASSIFICATION_GROUPS",
         {{"APP_CLASSIFICATION_GROUPS",
           {{"g1", {{"app_classification_ids", {"ac1", "ac2", "missing", 5, "ac3"}}}},
            {"g2", {{"app_classification_ids", "ac1"}}},
            {"g3", json::array()}}}}},
    };
    qorv::dlp_engine::CachedAppClassifier classifier;
    // Put in by hand to show that a load replaces the groups of an earlier one instead of adding
    // to them.
    classifier.groups["stale"] = {"old"};
    classifier.load(doc);
    ASSERT_EQ(classifier.groups.size(), 1u);
    EXPECT_EQ(classifier.groups.at("g1"), (std::unordered_set<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(classifier.matchGroup("g1", app("three")));
    EXPECT_FALSE(classifier.matchGroup("g1", app("Three")));
    // The text given for g2 does name ac1, which holds "one", but without an entry the group has
    // no members, and asking for it is answered with false.
    EXPECT_FALSE(classifier.matchGroup("g2", app("one")));
}

// Looks at the compiled snapshot, as the answers of the engine do not show its priorities. The 7
// in the list is dropped and uses up no priority: the two policies get 1000 and 999, not 1000 and
// 998.
TEST(DlpPolicyEngine, CompilesPoliciesInDocumentOrder) {
    const json doc = document(json::array({policy(1), 7, policy(2, {"g2", "g1", 3}, {"c2", "c1"})}), json::object());
    const auto snapshot = qorv::dlp_engine::compilePolicyCache(doc);
    ASSERT_EQ(snapshot.policies.size(), 2u);
    EXPECT_EQ(snapshot.policies[0].priority, 1000);
    EXPECT_EQ(snapshot.policies[0].action, ACTION_BLOCK);
    EXPECT_EQ(snapshot.policies[1].priority, 999);
    // Both policies name g1, the editor's group (g2 does not exist, 3 is no id).
    EXPECT_EQ(snapshot.policiesFor(kEditor), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(snapshot.policiesFor("com.example.other").empty());
    // Only classifications the document has are kept, in the order of their ids.
    const auto ids = [&](const qorv::dlp_engine::CachedPolicy& policy) {
        // A policy holds only positions, which mean nothing without the snapshot they came from,
        // so they are turned back into ids for the comparison.
        std::vector<std::string> texts;
        for (const std::uint32_t position : snapshot.classificationsOf(policy)) texts.push_back(snapshot.classificationId(position));
        return texts;
    };
    // This document has no classifications, so both ids are dropped, yet the policy itself stays
    // in the list.
    EXPECT_TRUE(ids(snapshot.policies[1]).empty());
    // The list c2, missing, c1, c2 comes out as c1, c2: the unknown id goes, the repeat collapses,
    // and the listed order gives way to the sorted one.
    const json withClassifications = document(json::array({policy(2, {"g1"}, {"c2", "missing", "c1", "c2"})}),
                                              {{"c1", classificationListing({1})}, {"c2", classificationListing({2})}});
    const auto compiled = qorv::dlp_engine::compilePolicyCache(withClassifications);
    ASSERT_EQ(compiled.policies.size(), 1u);
    std::vector<std::string> kept;
    for (const std::uint32_t position : compiled.classificationsOf(compiled.policies[0])) {
        kept.push_back(compiled.classificationId(position));
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"c1", "c2"}));
}

}  // namespace

namespace {

// A question visits only the policies naming a group that holds the application, each once and in
// document order, whatever the number of its groups: the answer and the reason are those of the
// walk over every policy.
TEST(DlpPolicyEngine, AnApplicationInSeveralGroupsMeetsItsPoliciesOnceInDocumentOrder) {
    json doc = document(json::array({policy("allow", {"g3"}, {"c2"}),     // not the editor's
                                     policy("allow", {"g2", "g1"}, {"c1"}),  // the editor's twice; c1 lists PII only
                                     policy("readonly", {"g2"}, {"c2"}),   // the first to match
                                     policy("block", {"g1"}, {"c2"})}),
                        {{"c1", classificationListing({1})}, {"c2", classificationListing({2})}});
    // The editor now belongs to g2 as well as to g1, so the second policy, which names both
    // groups, can be reached in two ways.
    doc["CLASSIFICATIONS"]["APP_CLASSIFICATIONS"]["ac2"] = {{"app_name", {kEditor, "com.example.viewer"}}};
    doc["CLASSIFICATIONS"]["APP_CLASSIFICATIONS"]["ac3"] = {{"app_name", {"com.example.mailer"}}};
    doc["CLASSIFICATION_GROUPS"]["APP_CLASSIFICATION_GROUPS"]["g2"] = {{"app_classification_ids", {"ac2", "ac1"}}};
    doc["CLASSIFICATION_GROUPS"]["APP_CLASSIFICATION_GROUPS"]["g3"] = {{"app_classification_ids", {"ac3"}}};
    // For the editor and FINANCIAL the first policy does not apply, the second fails because c1
    // lists only 1, and the third matches before the blocking one is reached, hence READ_ONLY.
    // With CODEBASE all three of the editor's policies fail, and the reason left is that of the
    // last one evaluated, so it names c2 and not c1.
    const struct {
        std::string app;
        DataLabel label;
        ACTION_TO_APPLY expected;
        std::string reason;
    } rows[] = {
        {kEditor, DataLabel::FINANCIAL, ACTION_READ_ONLY, "Matched classification 'c2' via signature 's1'"},
        {kEditor, DataLabel::PII, ACTION_ALLOW, "Matched classification 'c1' via signature 's1'"},
        {kEditor, DataLabel::CODEBASE, ACTION_ALLOW, "No matching signature found for classification 'c2'"},
        {"com.example.viewer", DataLabel::FINANCIAL, ACTION_READ_ONLY, "Matched classification 'c2' via signature 's1'"},
        {"com.example.mailer", DataLabel::PII, ACTION_ALLOW, "No matching signature found for classification 'c2'"},
        {"com.example.mailer", DataLabel::FINANCIAL, ACTION_ALLOW, "Matched classification 'c2' via signature 's1'"},
        {"com.example.unknown", DataLabel::FINANCIAL, ACTION_ALLOW, kUntouched},
    };
    // One engine serves all rows, so its stored answers pile up. Each row needs its own pair of
    // application and label: a repeated pair would be a hit and leave the marker in the reason.
    DlpPolicyEngine engine;
    engine.reload(published(doc));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.app + " " + std::to_string(toInt(row.label)));
        std::string reason = kUntouched;
        EXPECT_EQ(engine.evaluateFanotifyEvent(app(row.app), file("/Users/a/q.xlsx"), row.label, reason), row.expected);
        EXPECT_EQ(reason, row.reason);
    }
}

}  // namespace
