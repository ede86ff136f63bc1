/*
 * Fills g_userId once, during static initialisation; it is never refreshed.
 */
#include "notifierUserId.h"

#include "globalConfigs.h"

const std::string g_userId = GlobalConfigs::getInstance()->getUserName();
