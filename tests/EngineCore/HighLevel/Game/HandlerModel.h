// An AI model that has every handler asked for except the two the frame step
// calls itself (onInit, onEnterFrame): only delivered messages reach it.
#pragma once

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"

namespace GameTests {

class HandlerModel : public Halvane::EngineCore::AIModel
{
public:
    Halvane::EngineCore::AIHandler* GetHandler(const Halvane::EngineCore::String& name) const override
    {
        if (name == "onInit" || name == "onEnterFrame")
            return nullptr;
        return const_cast<Halvane::EngineCore::AIHandler*>(&oHandler);
    }
    void Release() override { ReleaseResource(this); }
    Halvane::EngineCore::AIHandler oHandler;
};

} // namespace GameTests
