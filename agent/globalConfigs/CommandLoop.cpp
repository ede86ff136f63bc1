// The command loop: the one thread that turns a changed policy document into enforcement and
// switches device control at the edges of its schedule, one command at a time.

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coreUtility/LogExcerpt.h"
#include "platform/signal/AlternateSignalStack.h"
#include "globalConfigs.h"
#include "globalConfigs/JsonText.h"
#include "globalConfigs/LoopServices.h"
#include "log.h"

namespace {

constexpr const char* kLoopName = "threadForGlobalCommand";

// A step that throws is logged and the command goes on with its next step, so one faulty part
// neither ends the loop (and with it the process) nor keeps the others from applying the policy.
template <typename Step>
void guarded(COMMANDS command, const char* stepName, Step&& step) {
    // Both handlers are needed: the first can log the reason, the second catches thrown values
    // that do not derive from std::exception. An exception leaving the thread function would end
    // the process.
    try {
        step();
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Command [{}]: step [{}] failed: {}", commandName(command), stepName, e.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "Command [{}]: step [{}] failed: unknown exception", commandName(command), stepName);
    }
}

// Calls `step` with every listed module in order; an empty entry is logged and skipped.
template <typename Step>
void forEachModule(const std::vector<std::shared_ptr<Dc>>& modules, Step&& step) {
    // The step runs unguarded here, so callers wrap their own call; otherwise one throwing module
    // would end the walk for those after it.
    for (std::size_t i = 0; i < modules.size(); ++i) {
        LOG_INFO(LOGGER, "Dc module [{}]...", i);
        if (!modules[i]) {
            LOG_INFO(LOGGER, "Dc module [{}] is NULL...", i);
            continue;
        }
        step(*modules[i]);
    }
}

}  // namespace

// The thread is detached and uses this store and its module list without a lock, so the modules
// must be created before this call and the store must outlive the loop.
void GlobalConfigs::startGlobalCommandhandlerThread() { std::thread(&GlobalConfigs::threadForGlobalCommand, this).detach(); }

void GlobalConfigs::threadForGlobalCommand() {
    // A signal stack belongs to one thread, so it is set up here inside the thread and held until
    // the loop ends.
    const platform::AlternateSignalStack crashStack;
    const LoopServices& services = loopServices();
    bool running = true;
    while (running) {
        const COMMANDS command = commands->getCommandFromQueue();
        switch (command) {
            case APP_START:
            case POLICY_UPDATED: {
                const bool updated = command == POLICY_UPDATED;
                // At start-up the same pass runs without the notice and without the push to the
                // app at its end.
                if (updated) {
                    guarded(command, "notice", [&] { services.notify(services.policyUpdatedNotice()); });
                }
                LOG_INFO(LOGGER, "Func: [{}:{}], command = [{}]", kLoopName, __LINE__, commandName(command));
                // One published document for the whole pass.
                const std::shared_ptr<const json> document = getJsonConfigRef();
                // The trace is guarded like the real steps, so a document that cannot be printed
                // does not stop the policy from being applied. "<absent>" in the log tells a
                // missing section from one that is empty or null.
                guarded(command, "trace", [&] {
                    const auto section = document->find("device_control_policy");
                    const std::string sectionText = section == document->end()
                                                        ? std::string("<absent>")
                                                        : coreUtility::logExcerpt(jsonText::compact(*section));
                    LOG_INFO(LOGGER, "[POLICY-TRACE][PARSE] command=[{}] rebuilding cached state from device_control_policy=[{}]",
                             commandName(command), sectionText);
                });
                // The policy id all modules read their part under.
                guarded(command, "parse device module", [&] { Dc::parseJsonForDcPolicyId(*document); });
                // First of two walks: every module takes its new action from the document before
                // any of them is applied below. A module whose parsing throws is still applied
                // later, with whatever state it then holds.
                forEachModule(dcModules, [&](Dc& module) {
                    guarded(command, "parse device module", [&] {
                        module.parseJsonForGlobalAction(*document);
                        module.printGlobalAction();
                        LOG_INFO(LOGGER, "[POLICY-TRACE][PARSE][DC] module=[{}] cached dcPolicyId=[{}] globalAction=[{}]",
                                 module.moduleName(), Dc::getDcPolicyId(), module.getGlobalAction());
                    });
                });
                // Comes before every apply step, so the schedules of this document have been read
                // by the time enforcement starts. A failure is logged and the pass goes on.
                guarded(command, "schedules", [&] {
                    std::string message;
                    if (!services.parseAllScheduleIdsFirst(*document, message)) {
                        LOG_ERROR(LOGGER, "Couldn't parse all scheduleId first! msg: [{}]", message);
                    }
                });
                guarded(command, "screen lock", [&] { services.applyScreenLockPolicy(); });
                guarded(command, "application control", [&] { services.applyApplicationControlPolicy(); });
                for (const std::shared_ptr<Dc>& module : dcModules) {
                    if (module) guarded(command, "apply device module", [&] { module->applyPolicy(); });
                }
                // Runs only after the device modules and application control have been applied
                // from the new document.
                guarded(command, "schedule state", [&] { services.resetPrevScheduleFlag(); });
                guarded(command, "file DLP", [&] { services.applyFileDlpPolicy(); });
                guarded(command, "FileVault", [&] { services.applyFileVaultPolicy(); });
                // Sends the same snapshot the pass worked from; reading the store again could pick
                // up a document published meanwhile that has not been applied yet.
                if (updated) guarded(command, "push to app", [&] { services.notifyToAppJson(*document); });
                break;
            }
            case OUT_OF_TIME:
                LOG_INFO(LOGGER, "Func: [{}:{}], command = [{}]", kLoopName, __LINE__, commandName(command));
                LOG_INFO(LOGGER, "Out of time...Allowing all");
                // Opens the device modules only; application control, screen lock, file DLP and
                // FileVault are not touched by this command. The actions parsed earlier are not
                // parsed anew either.
                forEachModule(dcModules, [&](Dc& module) { guarded(command, "allow all", [&] { module.allowAll(); }); });
                break;
            case ENTER_IN_TIME:
                // Applies the actions cached by the last policy pass, with no new parsing, so a
                // document published since then takes effect only with its own update command.
                forEachModule(dcModules,
                              [&](Dc& module) { guarded(command, "apply device module", [&] { module.applyPolicy(); }); });
                guarded(command, "application control", [&] { services.applyApplicationControlPolicy(); });
                break;
            case PROGRAM_END:
            case MY_SERVICE_STOP:
                LOG_INFO(LOGGER, "Func: [{}:{}], command = [{}]", kLoopName, __LINE__, commandName(command));
                // A break leaves only the switch, so the flag is what ends the loop. Commands
                // still queued behind this one are not handled.
                running = false;
                break;
            // Taken off the queue without effect; the loop goes on with the next command.
            case MY_SERVICE_START:
            case TERMINATE_GAMEBAR_RELATED_PROCESS:
            case ADD_FILE_WATCHER_ON_DIR_PATH:
                break;
        }
    }
    LOG_INFO(LOGGER, "Func: [{}:{}] end", kLoopName, __LINE__);
}
