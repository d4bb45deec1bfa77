#include "host/report/bios_families.h"

#include <gtest/gtest.h>

namespace {
TEST(BiosFamilies, Placeholder) {}
}  // namespace
