#include <gtest/gtest.h>

#include "globalConfigs.h"
#include "notifierUserId.h"

namespace {

// Taken when the program is loaded, before any session is restored or handed over.
TEST(LoadTimeUserId, IsEmptyAndStaysSoAfterASignIn) {
    EXPECT_EQ(g_userId, "");
    GlobalConfigs::getInstance()->updateUserName("alice");
    EXPECT_EQ(g_userId, "");
}

}  // namespace
