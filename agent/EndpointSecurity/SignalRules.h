#pragma once
// Which signals to the agent's processes self-protection examines.

// True for every signal whose default action ends or stops the receiving process (macOS
// numbers), except SIGUSR1, which stays free to send. Signals that are ignored by default (CHLD,
// CONT, URG, WINCH, INFO, IO) and numbers outside 1 to 31 are false.
bool isGuardedSignal(int sig);
