/*
 * Parses the smallest object, without settings or children, and checks its name.
 */
#include "core/Definition.h"

#include <gtest/gtest.h>

TEST(Definition, Placeholder) { EXPECT_EQ(blobview::parseDefinition("A: B { }").name, "A"); }
