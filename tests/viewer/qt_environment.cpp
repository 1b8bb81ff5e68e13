// One application object for all window tests, created before the first test runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"
#include "viewer/application.h"

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A home of the run's own, before Qt reads it: nothing the window does may write
        // under the user's home, and the dialog tests check that this one stays empty.
        home_ = std::filesystem::temp_directory_path() / ("tessellor-home-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            unsetenv(name);
        MapCanvas::Initialize();
        MapServer::Initialize();
        app_ = std::make_unique<TApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

private:
    int argc_ = 1;
    char name_[13] = "viewer_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TApplication> app_;
    std::filesystem::path home_;
};

[[maybe_unused]] testing::Environment* const g_qt = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
