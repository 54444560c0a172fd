// network.setCurrentServer with an empty name on a fresh network state: no
// current server, and a request (status 1) for the client shell to answer,
// as for a named server.
#include "ApplicationFixture.h"

using namespace ScriptAPITests;

namespace {

class NetworkFreshServerTest : public PackageFixture
{
protected:
    NetworkFreshServerTest() : PackageFixture({"network", "server"}) {}
    void TearDown() override
    {
        if (Kernel::NetworkState* state = Kernel::GetInstance()->GetNetworkInfos())
        {
            state->aServers.RemoveAll();
            state->iCurrentServer = 0;
            state->iCurrentServerStatus = 0;
        }
        PackageFixture::TearDown();
    }
};

TEST_F(NetworkFreshServerTest, AnEmptyNameFromAFreshStateAsksForNoServer)
{
    Kernel::NetworkState* state = Kernel::GetInstance()->GetNetworkInfos();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->iCurrentServerStatus, 0u);
    ASSERT_EQ(state->aServers.GetCount(), 0u);
    Run("network.setCurrentServer ( '' )");
    EXPECT_EQ(state->iCurrentServerStatus, 1u);
    EXPECT_EQ(state->iCurrentServer, 0u);
    EXPECT_EQ(state->aServers.GetCount(), 0u);
    EXPECT_EQ(Eval("network.getCurrentServer ( )"), "nil");
    EXPECT_EQ(Eval("network.getServerCount ( )"), "0");
}

} // namespace
