// GoogleTest fixture: a fresh fake foundation for every test.
#pragma once

#include <gtest/gtest.h>

#include "fake_pei/fake_pei.h"

class PeiTest : public ::testing::Test {
 protected:
  fake_pei::FakePei Pei;
};
