#pragma once
// The team identifier that signs the agent's own programs. Self-protection trusts callers signed
// with it; application control never ends applications signed with it.

inline constexpr const char* kAgentTeamId = "V4RNTEAM01";
