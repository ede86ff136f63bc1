#pragma once
// The team identifier that signs the agent's own programs, and the code-signing requirement built
// on it. Self-protection trusts callers signed with it; application control never ends
// applications signed with it; the daemon's peers must meet the requirement.

#include <string>

inline constexpr const char* kAgentTeamId = "V4RNTEAM01";

// "anchor apple generic and certificate leaf[subject.OU] = "<team>"".
inline std::string agentSigningRequirement() {
    return std::string("anchor apple generic and certificate leaf[subject.OU] = \"") + kAgentTeamId + "\"";
}
