#include <gtest/gtest.h>

#include <limits>

#include "Console.h"

namespace {

const CORBA::Long kMax = std::numeric_limits<CORBA::Long>::max();
const CORBA::Long kMin = std::numeric_limits<CORBA::Long>::min();

TEST(BeepTimeTest, StepsWithinTheRange) {
  EXPECT_EQ(stepBeepTime(100, 100), 200);
  EXPECT_EQ(stepBeepTime(100, -100), 0);
  EXPECT_EQ(stepBeepTime(-1800, -100), -1900);
  EXPECT_EQ(stepBeepTime(kMax - 100, 100), kMax);
  EXPECT_EQ(stepBeepTime(kMin + 100, -100), kMin);
}

TEST(BeepTimeTest, HeldAtTheLimits) {
  EXPECT_EQ(stepBeepTime(kMax - 99, 100), kMax);
  EXPECT_EQ(stepBeepTime(kMax, 100), kMax);
  EXPECT_EQ(stepBeepTime(kMin + 99, -100), kMin);
  EXPECT_EQ(stepBeepTime(kMin, -100), kMin);
  // Away from a limit it steps again at once.
  EXPECT_EQ(stepBeepTime(kMax, -100), kMax - 100);
  EXPECT_EQ(stepBeepTime(kMin, 100), kMin + 100);
}

}  // namespace
