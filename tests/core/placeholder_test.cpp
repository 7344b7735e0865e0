/*
 * A check that cannot fail gives the test program something to build and run.
 */
#include "fixtures/fixtures.h"
TEST(placeholder, builds) { EXPECT_EQ(1, 1); }
