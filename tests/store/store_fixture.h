#pragma once
// Every store test gets its own HOME and XDG folders, so the real user's data is never
// touched, and starts with nothing loaded.

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_helpers.h"
#include "velorin_store/config.h"

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "home");
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        VLGuiConfig::forget_loaded_config();
    }
    void TearDown() override { VLGuiConfig::forget_loaded_config(); }

    std::filesystem::path data_dir() const { return dir / "data" / "Velorin"; }

    test_helpers::TempDir dir;
};
