// Any test may open sockets, and Winsock refuses every socket call until it
// has been started: start the platform's socket library once for the whole
// test program, before the first test runs.
#include <gtest/gtest.h>

#include "platform/net.h"

namespace {

class NetStartup : public ::testing::Environment {
public:
    void SetUp() override { net::startup(); }
};

[[maybe_unused]] ::testing::Environment* const net_startup = ::testing::AddGlobalTestEnvironment(new NetStartup);

}  // namespace
