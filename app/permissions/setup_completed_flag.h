#pragma once
// Whether first-run setup has completed: filled by the start-up from the kept marker, read to
// decide whether the window shows at start, rewritten by the permissions controller.

bool setupCompletedFlag();
void setSetupCompletedFlag(bool completed);
