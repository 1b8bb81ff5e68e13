// One application object for all window tests, created before the first test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"
#include "viewer/application.h"

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        MapCanvas::Initialize();
        MapServer::Initialize();
        app_ = std::make_unique<TApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[13] = "viewer_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TApplication> app_;
};

[[maybe_unused]] testing::Environment* const g_qt = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
