// The client shell's cache and network behind the kernel, as the player has
// them, for the xml package's transfers: the cache keeps its files in the
// given folder.
#pragma once

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientKernelHost.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"

#include <gtest/gtest.h>

#include <string>

namespace QovTest {

class XMLCacheHost
{
public:
    void Start(const std::string& folder)
    {
        Halvane::EngineCore::Kernel* kernel = Halvane::EngineCore::Kernel::GetInstance();
        ASSERT_TRUE(network.Init(kernel, nullptr));
        cache.Init(&network, kernel);
        cache.SetCachePath(Halvane::EngineCore::String(folder.c_str()));
        cache.SetGameKey(Halvane::EngineCore::String("game"));
        shell.SetCacheManager(&cache);
        shell.SetNetworkManager(&network);
        kernel->SetHost(&shell);
    }
    void Stop() { Halvane::EngineCore::Kernel::GetInstance()->SetHost(nullptr); }
    // One frame of the network and the file manager.
    void Frame()
    {
        network.RunOneFrame();
        if (Halvane::EngineCore::FileManager* files = Halvane::EngineCore::Kernel::GetInstance()->GetFileManager())
            files->Update();
    }

    Halvane::ClientCore::NetworkManager network;
    Halvane::ClientCore::CacheManager cache;
    Halvane::ClientCore::ClientKernelHost shell;
};

} // namespace QovTest
