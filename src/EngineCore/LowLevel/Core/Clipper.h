// Sutherland-Hodgman polygon clipping. The scratch polygon keeps its storage
// between calls, so one Clipper is not shared between threads.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"

namespace Halvane {
namespace EngineCore {

struct Frustum;

class Clipper
{
public:
    typedef Array<Vector3, 0> Polygon;

    // Keeps the positive side; true when something is left. in and out may
    // be the same array.
    bool ClipPolygon(const Plane& plane, const Polygon& in, Polygon& out);
    // Keeps the part inside the box (or the frustum): six passes, stopping
    // with false at the first that leaves nothing.
    bool ClipPolygon(const Box& box, const Polygon& in, Polygon& out);
    bool ClipPolygon(const Frustum& frustum, const Polygon& in, Polygon& out);

private:
    bool ClipSix(const Plane* planes, const Polygon& in, Polygon& out);
    Polygon m_aScratch;
    Polygon m_aCopy;
};

} // namespace EngineCore
} // namespace Halvane
