#pragma once
// Keeps the identity table of self-protection current: every process already running when the
// Endpoint Security client starts, every new program image (exec) and every exit. Each identity
// with an executable path is also checked against its file's static signature on a background
// queue, which can only confirm it as validated, never take that back.

#include <functional>
#include <string>

#include "platform/es/EndpointSecurity.h"
#include "selfProtection/CallerIdentity.h"
#include "selfProtection/ProcessKey.h"

class ProtectionStateManager;
namespace platform {
class CodeSigning;
class ConcurrentQueue;
class LibProc;
}  // namespace platform

namespace VarnIdentity {

// Which bytes a static check reads: the file at the identity's path, or the image the process
// runs (its file may have been replaced since it started). A check reads the running image
// whenever the process it is about still runs, and the file only for one that is gone.
enum class CodeToCheck { File, RunningImage };

// Hands a validation task to the validation queue; false when the queue refused it.
using SubmitTask = std::function<bool(std::function<void()> task)>;

class IdentityValidator {
public:
    // `state` and `signing` must outlive every task handed to `submit`.
    IdentityValidator(ProtectionStateManager& state, platform::CodeSigning& signing, platform::LibProc& libProc,
                      SubmitTask submit, int selfPid);

    // The new image of `pid`, as the kernel describes it (its start time among it); nothing
    // happens without a record.
    void onExec(int pid, const es_process_t* process);
    void onExit(const ProcessKey& process);
    // Records every running process but the daemon itself, under its start time.
    void bootstrapExistingProcesses();

private:
    void seedAndValidate(const ProcessKey& process, const CallerIdentity& identity, CodeToCheck code);
    bool copyCodesignAttrsForPid(int pid, std::string& teamId, std::string& signingId);

    ProtectionStateManager& state_;
    platform::CodeSigning& signing_;
    platform::LibProc& libProc_;
    SubmitTask submit_;
    int selfPid_;
};

// The text of a string token; empty for a token without length or data.
std::string tokenToString(es_string_token_t token);

// The static check of one identity (runs on the validation queue): confirms the entry of
// `process` as validated when the file's signature holds and the entry still describes the
// checked code. An identity that claims the agent's team must also meet the agent's signing
// requirement, with the identifier and team of that signature equal to the claimed ones.
void validateSignature(ProtectionStateManager& state, platform::CodeSigning& signing, const ProcessKey& process,
                       const CallerIdentity& claimed, CodeToCheck code = CodeToCheck::File);

// The process-wide queue "com.varn.zephsecurity.identity.validate", made at first use; at exit it
// drops the checks still waiting and lets the running ones finish.
platform::ConcurrentQueue& validationQueue();

// On the process-wide protection state, the code-signing service in force, /proc and the
// validation queue.
void onExec(int pid, const es_process_t* process);
void onExit(const ProcessKey& process);
void bootstrapExistingProcesses();

}  // namespace VarnIdentity
