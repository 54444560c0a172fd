// A coloured 3-D curve a shape carries and the device draws as a line
// strip: its control points and type (Curve3), a start colour and an end
// colour (alpha is the opacity at each end). Made and edited at run time;
// shapes do not store their curves.
#pragma once

#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"

namespace Halvane {
namespace EngineCore {

class GFXCurve : public GFXRenderable
{
public:
    GFXCurve() : m_oStartColor(0xFFFFFFFFu), m_oEndColor(0xFFFFFFFFu), m_aFlags{0, 0} {}
    ~GFXCurve() override {}

    Curve3& GetCurve() { return m_oCurve; }
    const Curve3& GetCurve() const { return m_oCurve; }

    void SetStartColor(GFXColor color) { m_oStartColor = color; }
    void SetEndColor(GFXColor color) { m_oEndColor = color; }
    GFXColor GetStartColor() const { return m_oStartColor; }
    GFXColor GetEndColor() const { return m_oEndColor; }

private:
    Curve3 m_oCurve;
    GFXColor m_oStartColor;
    GFXColor m_oEndColor;
    u8 m_aFlags[2]; // kept for the record layout; nothing reads them
};

} // namespace EngineCore
} // namespace Halvane
