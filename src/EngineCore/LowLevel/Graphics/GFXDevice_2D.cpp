// The device's immediate 2D layer: lines, rectangles, rounded rectangles and
// ellipses in normalised screen space, flat or textured, streamed through
// the 2D dynamic buffer (or, for plain rectangles, the static unit quad).
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXFixedPoint.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXDeviceContext Ctx;
typedef GFXVertexBuffer VB;

// Tolerance for angles, crops, offsets and scales, and also the smallest width or height, in
// screen units, that a rounded rectangle may have and still be drawn.
const float kEpsilon = 0.000001f;
// Semantics of the 2D vertex program's texture offset and scale.
const u8 kSemanticVPCustom0 = 65;
const u8 kSemanticVPCustom1 = 66;
const u32 kSpecialVertexProgram2D = 5;
const u32 kSpecialFragmentProgram2D = 49;
const u32 kSpecialFragmentProgram2DRect = 50;
// Tied to the angle step of pi / 16 in the ellipse loop: 32 steps of it make one full turn.
// Changing one without the other leaves the ring open or overlapping.
const u32 kEllipseSegments = 32;

// Both bounds are strict, so a value of exactly kEpsilon already counts as non-zero.
bool NearZero(float v)
{
    return v < kEpsilon && v > -kEpsilon;
}

// Takes the bounds in either order. Texture ranges need this: a negative scale makes the left
// coordinate larger than the right one, and a clamp expecting ordered bounds would then return the
// wrong end.
float Clamp(float v, float a, float b)
{
    const float lo = a < b ? a : b, hi = a < b ? b : a;
    return v < lo ? lo : (v > hi ? hi : v);
}

// The rectangle a shape shows once cropped, with its texture coordinates.
struct CroppedBox
{
    // Edges in screen space, where p1 is the bottom left corner and p2 the top right one.
    float left, right, bottom, top;
    // Coordinates at those same edges. They are not sorted: a negative scale mirrors the picture
    // and leaves uLeft greater than uRight.
    float uLeft, uRight, vBottom, vTop;
};

// Crops are fractions of the full size, taken off each side, and the texture range shrinks by the
// same fractions so the picture is cut rather than squeezed. With x from -1 to 1, cropLeft 0.25,
// offset 0 and scale 1, the left edge moves to -1 + 0.25 * 2 = -0.5 and uLeft becomes 0.25. The
// texels factors are 1 for normalised coordinates, or the texture's size where it is sampled in
// texels.
CroppedBox Crop(const Vector2& p1, const Vector2& p2, float cropLeft, float cropRight, float cropTop,
                float cropBottom, float offsetU, float offsetV, float scaleU, float scaleV, float texelsU,
                float texelsV)
{
    const float width = p2.x - p1.x, height = p2.y - p1.y;
    CroppedBox b;
    b.left = p1.x + cropLeft * width;
    b.right = p2.x - cropRight * width;
    b.bottom = p1.y + cropBottom * height;
    b.top = p2.y - cropTop * height;
    b.uLeft = (offsetU + cropLeft * scaleU) * texelsU;
    b.uRight = (offsetU + (1.0f - cropRight) * scaleU) * texelsU;
    b.vBottom = (offsetV + cropBottom * scaleV) * texelsV;
    b.vTop = (offsetV + (1.0f - cropTop) * scaleV) * texelsV;
    return b;
}

// v -> v - centre, x / e, turned, x * e, + centre, after a move by origin.
Matrix44 Make2DModelMatrix(const Vector2& centre, float angle, const Vector2& origin, float e)
{
    // Starts as the identity, so a shape without a turn and with a zero origin keeps its vertices
    // exactly where they were written.
    Matrix44 m;
    if (!NearZero(angle))
    {
        Quaternion q;
        q.SetAngles(0.0f, 0.0f, angle);
        Matrix44 r;
        r.CreateRotation(q);
        // The aspect factors keep a turned shape from shearing on a screen that is not square.
        // With e = 0.5, a point 0.1 beside the centre counts as 0.1 / 0.5 = 0.2 in vertical units,
        // so after a quarter turn it lies 0.2 above or below the centre.
        m[0] = r[0];
        m[1] = r[1] / e;
        m[4] = r[4] * e;
        m[5] = r[5];
        // Solved so that the centre maps onto itself; without this translation the shape would
        // swing around the middle of the screen.
        m[12] = centre.x - (centre.x * m[0] + centre.y * m[4]);
        m[13] = centre.y - (centre.x * m[1] + centre.y * m[5]);
    }
    // The origin goes through the turn as well, so it moves the shape along its own turned axes.
    // The shared shape set-up passes zero.
    m[12] += origin.x * m[0] + origin.y * m[4];
    m[13] += origin.x * m[1] + origin.y * m[5];
    return m;
}

// The colour program of batched quads: position and texture coordinate as
// given, the vertex colour; the 2D fragment program doubles it as for the
// single shapes.
const u32 kSpecialVertexProgramColored = 4;
// A triangle list needs six vertices for a quad where a fan needs four, but separate quads can
// then share one draw call, which a single fan cannot do.
const u32 kVerticesPerQuad = 6;

// Blending can be skipped only for a filled shape of blend type 0 whose colour has full alpha (low
// byte 0xFF) and whose texture, if there is one, has no alpha in its format. The answer is part of
// the batch state, so opaque and blended quads do not share a run.
bool Needs2DBlending(bool filled, u32 color, u8 blendType, const GFXTexture* texture)
{
    return blendType != 0 || !filled || (color & 0xFFu) != 0xFFu ||
           (texture && GFXDevicePass::FormatCarriesAlpha(texture->GetFormat()));
}

} // namespace

// ---------------------------------------------------------------------------
// Shared steps

void GFXDevice::Put2DVertex(GFXVertexBuffer* vb, u32 i, float x, float y, float u, float v)
{
    // Coordinates are stored as fixed point or float depending on the buffer, four bytes each in
    // both cases. The caller must hold the lock from Begin2DBatch; a component for which the
    // buffer gives no address is skipped.
    const bool fixed = vb->IsFixedPoint();
    if (u8* p = vb->GetLockedComponent(i, VB::kComponentPosition))
    {
        GFXFixedPoint::StoreCoord(p, x, fixed);
        GFXFixedPoint::StoreCoord(p + 4, y, fixed);
        GFXFixedPoint::StoreCoord(p + 8, 0.0f, fixed);
    }
    if (u8* p = vb->GetLockedComponent(i, VB::kComponentTexCoord0))
    {
        GFXFixedPoint::StoreCoord(p, u, fixed);
        GFXFixedPoint::StoreCoord(p + 4, v, fixed);
    }
}


// SetModelMatrix only records the matrix in the device state; SetupRS_Matrices has to follow it
// before the draw. The centre is the point the shape turns about, in screen space.
void GFXDevice::Setup2DModelMatrix(const Vector2& centre, float angle, const Vector2& origin)
{
    const Matrix44 m = Make2DModelMatrix(centre, angle, origin, fAspect);
    SetModelMatrix(&m, nullptr);
    SetupRS_Matrices();
}

void GFXDevice::Setup2DStage(const GFXTexture* texture, u8 addressU, u8 addressV, u32 minFilter, u32 magFilter)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return;
    // An untextured shape still samples something: the dummy texture takes the stage, so the same
    // fragment program serves both cases.
    GFXDevicePass::BindStage0(*ctx, texture ? texture : m_pDummyTexture);
    // Any non-zero address value means clamp and zero means repeat. Queue2DQuad folds its values
    // to 0 or 1 for the same reason.
    ctx->SetStageState(0, Ctx::kSSWrapU, addressU ? Ctx::kWrapClamp : Ctx::kWrapRepeat);
    ctx->SetStageState(0, Ctx::kSSWrapV, addressV ? Ctx::kWrapClamp : Ctx::kWrapRepeat);
    ctx->SetStageState(0, Ctx::kSSMinFilter, minFilter);
    ctx->SetStageState(0, Ctx::kSSMagFilter, magFilter);
}

bool GFXDevice::Uses2DTexelCoordinates(const GFXTexture* texture) const
{
    // A device with non-power-of-two textures samples every texture with
    // normalised coordinates; only a device without them would need the
    // rectangle-texture program and texel coordinates. That program has no
    // text here: asking for it would leave every such picture of the HUD
    // and its text undrawn.
    return texture && !texture->IsPowerOfTwo() && !oCaps.bNonPowerOfTwoTextures;
}

bool GFXDevice::Setup2DProgram(const GFXTexture* texture)
{
    // With a fixed-function path no program is linked, and this reports success so that the caller
    // goes on to draw.
    if (oCaps.bHasFixedFunctionPath)
        return true;
    const u32 fragment = Uses2DTexelCoordinates(texture) ? kSpecialFragmentProgram2DRect : kSpecialFragmentProgram2D;
    if (!SetupSpecialLinkedProgram(kSpecialVertexProgram2D, fragment))
        return false;
    if (Ctx* ctx = Ctx::GetCurrent())
    {
        // Zero offset and unit scale: the caller's offset and scale are already worked into the
        // vertex coordinates by Crop or by the shape's own loop, and would count twice if they
        // were passed here too.
        ctx->SetVertexProgramConstant(0, kSemanticVPCustom0, 0.0f, 0.0f, 0.0f, 0.0f);
        ctx->SetVertexProgramConstant(1, kSemanticVPCustom1, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    return true;
}

void GFXDevice::Setup2DColor(u32 color)
{
    if (oCaps.bHasFixedFunctionPath && !oCaps.bSupportsFragmentPrograms && !oCaps.bTextureCombiners)
    {
        // No program doubles the colour there: double it here.
        u32 doubled = color & 0xFFu;
        // Each colour channel is doubled and capped at 255 while alpha, the low byte, stays as it
        // is: 0x40FF8020 becomes 0x80FFFF20.
        for (u32 shift = 8; shift < 32; shift += 8)
        {
            const u32 c = (color >> shift) & 0xFFu;
            doubled |= (c >= 128 ? 255u : c * 2) << shift;
        }
        color = doubled;
    }
    if (Ctx* ctx = Ctx::GetCurrent())
    {
        // The colour goes into three states, so whichever path draws the shape, with programs or
        // without, finds it in the one it reads.
        ctx->SetRenderState(Ctx::kRSConstantColor, color);
        ctx->SetRenderState(Ctx::kRSEmissive, color);
        ctx->SetRenderState(Ctx::kRSColor2D, color);
    }
}

// Reserves and locks room for count vertices in the shared 2D buffer. A null result means nothing
// was locked, and the shape must be dropped without calling Put2DVertex. Each successful call is
// paired with End2DBatch, which unlocks and draws.
GFXVertexBuffer* GFXDevice::Begin2DBatch(u32 count)
{
    return BeginDynamicBatch(kDynamicBuffer2DRendering, count);
}

// Closes what Begin2DBatch opened. A buffer that is not the slot's current one, or is not locked,
// is ignored.
void GFXDevice::End2DBatch(GFXVertexBuffer* vb, u32 written, u32 primitiveType)
{
    DynamicBufferSlot& slot = m_aDynamicBuffers[kDynamicBuffer2DRendering];
    if (!vb || vb != slot.pBuffer || !vb->GetLockedData())
        return;
    // Worked out before the unlock, while the locked size still describes this batch.
    const u32 reserved = vb->GetVertexSize() ? vb->GetLockedSize() / vb->GetVertexSize() : 0;
    vb->Unlock();
    // The buffer is unlocked by now, so leaving here abandons the batch without leaving a lock
    // behind. A count larger than the reservation is refused rather than drawn.
    if (!written || written > reserved)
        return;
    // The end follows what was really written, not what was reserved: a batch starting at vertex
    // 100 with 4 written ends at 104.
    slot.iNextVertex = slot.iFirstVertex + written;
    iPrimitiveType = primitiveType;
    DrawPrimitives();
}

// ---------------------------------------------------------------------------
// Batch

bool GFXDevice::Draw2DBegin(bool ignoreOrientation)
{
    // Opens a 2D pass. The order is: finish old work, reset the context, check the buffer, set the
    // matrices and sources, let the general set-up run, then lay the 2D states over it. b2DMode is
    // set only at the very end, so a pass that fails on the way does not switch it on, and
    // rectangles are queued only while it is set.
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return false;
    // Quads still waiting from a pass that never ended were drawn calls:
    // they go out first, in that pass's state (dropping them lost them).
    Flush2DQuads();
    ctx->Reset();
    // Batching is off at the start of each pass; a caller has to ask for it again through
    // Set2DQuadBatching.
    m_b2DQuadBatching = false;
    if (!Check2DRenderingBuffer(GetDynamicBufferCapacity(kDynamicBuffer2DRendering)))
        return false;

    RemoveAllLights();
    // With an identity view and this orthographic projection, shape coordinates are screen
    // coordinates: -1 to 1 on both axes, with y growing upwards.
    const Matrix44 identity;
    SetViewMatrix(&identity, &identity);
    Matrix44 projection;
    projection.CreateOrtho(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), -1.0f, 1.0f);
    // Kept for Draw2DRectangle, which does not queue plain rectangles while the projection is
    // turned. Orientation angles other than 90, 180 and -90 leave the projection upright.
    m_b2DTurnedProjection =
        !ignoreOrientation && (iOrientationAngle == 90 || iOrientationAngle == 180 || iOrientationAngle == -90);
    if (m_b2DTurnedProjection)
    {
        const float angle = iOrientationAngle == 90 ? Math::kHalfPi
                                                    : (iOrientationAngle == 180 ? Math::kPi : -Math::kHalfPi);
        Quaternion q;
        q.SetAngles(0.0f, 0.0f, angle);
        projection.Rotate(q);
    }
    SetProjMatrix(&projection);

    // 2D draws are not indexed, and the shapes count on the 2D buffer being the vertex source.
    // Code that switches the source for a draw of its own has to put this one back.
    SetIndexSource(nullptr);
    SetVertexSource(m_aDynamicBuffers[kDynamicBuffer2DRendering].pBuffer);
    SetColorSource(nullptr);
    SetTangentSource(nullptr);

    SetupViewport();
    SetupRS();
    SetupVPU_Streams();

    // Set after SetupRS so that the 2D values have the last word. With depth test and depth write
    // off, what is drawn later covers what was drawn earlier, so submission order is the only
    // layering there is.
    ctx->SetRenderState(Ctx::kRSFillMode, Ctx::kFillSolid);
    ctx->SetRenderState(Ctx::kRSColorSource, Ctx::kColorSourceMaterial);
    ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    ctx->SetRenderStateF(Ctx::kRSAlphaRef, 0.0f);
    ctx->SetRenderState(Ctx::kRSColorWrite, 1);
    ctx->SetRenderState(Ctx::kRSDepthTest, 0);
    ctx->SetRenderState(Ctx::kRSDepthWrite, 0);
    ctx->SetRenderState(Ctx::kRSLighting, 0);
    ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
    ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendInvSrcAlpha);
    ctx->SetRenderState(Ctx::kRSCullEnable, 0);
    ctx->SetRenderState(Ctx::kRSFogEnable, 0);
    ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 0);
    ctx->SetRenderState(Ctx::kRSVertexColor, 0);
    ctx->SetRenderState(Ctx::kRSNormalize, 0);
    // The context's 2D flag: the word after the thirty-two.
    if (ctx->aRenderStatesExtra[0] != 1)
    {
        // The dirty bit is raised together with the value and only when the value changes;
        // Draw2DEnd clears the flag in the same way.
        ctx->aRenderStatesExtra[0] = 1;
        ctx->iDirtyRenderStates2 |= 1u;
    }

    // The programs are made up front, so a device that needs them and cannot build them fails the
    // whole pass here instead of each shape in turn.
    if (!oCaps.bHasFixedFunctionPath &&
        (!CreateSpecialVertexProgram(kSpecialVertexProgram2D) ||
         !CreateSpecialFragmentProgram(kSpecialFragmentProgram2D)))
        return false;

    // Starting values for stage 0. Textured shapes replace the wrap modes and filters through
    // Setup2DStage, while a line draws with whatever the stage holds at that moment.
    ctx->SetStageState(0, Ctx::kSSWrapU, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSWrapV, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSMinFilter, Ctx::kMinLinear);
    ctx->SetStageState(0, Ctx::kSSMagFilter, Ctx::kMagLinear);
    ctx->SetStageState(0, Ctx::kSSTexGen, Ctx::kTexGenNone);
    ctx->SetStageState(0, Ctx::kSSTextureMatrix, 0);

    b2DMode = true;
    return true;
}

bool GFXDevice::Draw2DEnd()
{
    // Has to come first: the waiting quads still need the 2D matrices, states and sources that are
    // taken down below.
    Flush2DQuads();
    m_b2DQuadBatching = false;
    if (Ctx* ctx = Ctx::GetCurrent())
        if (ctx->aRenderStatesExtra[0] != 0)
        {
            ctx->aRenderStatesExtra[0] = 0;
            ctx->iDirtyRenderStates2 |= 1u;
        }
    SetIndexSource(nullptr);
    SetVertexSource(nullptr);
    SetColorSource(nullptr);
    SetMaterial(nullptr);
    PostDrawCleanup();
    b2DMode = false;
    return true;
}

// ---------------------------------------------------------------------------
// Quad batching

void GFXDevice::Set2DQuadBatching(bool on)
{
    // Switching off draws what is waiting at once, in the state it was queued with. Switching on
    // draws nothing by itself.
    if (!on)
        Flush2DQuads();
    m_b2DQuadBatching = on;
}

void GFXDevice::Flush2DQuads()
{
    // Draws the waiting run and empties the queue. Shapes call this before their own set-up, for
    // two reasons: the queued quads were submitted earlier and must lie underneath, and the flush
    // changes matrix, stage, blending and program, which would spoil a set-up already made. With
    // nothing queued it returns without touching any state.
    const u32 quads = m_a2DQuads.GetCount();
    if (!quads)
        return;
    const Pending2DQuadState& s = m_o2DQuadState;
    const u32 capacity = GetDynamicBufferCapacity(kDynamicBuffer2DQuads);
    if (Ctx::GetCurrent() && CheckDynamicBuffer(kDynamicBuffer2DQuads, capacity))
    {
        // The corners are on screen already.
        const Matrix44 identity;
        // Replaces the model matrix the last single shape left behind, which would otherwise move
        // the finished corners again.
        SetModelMatrix(&identity, &identity);
        SetupRS_Matrices();
        Setup2DStage(s.pTexture, s.iAddressU, s.iAddressV, s.iFiltering ? Ctx::kMinLinear : Ctx::kMinPoint,
                     s.iFiltering ? Ctx::kMagLinear : Ctx::kMagPoint);
        Setup2DBlending(s.bBlend, s.iBlendType);
        if (SetupSpecialLinkedProgram(kSpecialVertexProgramColored, kSpecialFragmentProgram2D))
        {
            VB* quadBuffer = m_aDynamicBuffers[kDynamicBuffer2DQuads].pBuffer;
            SetVertexSource(quadBuffer);
            // The same buffer supplies position and colour, so quads of different colours can
            // share a draw. That is why the colour is not part of the pending state.
            SetColorSource(quadBuffer);
            // Two triangles per quad, on the fan's diagonal.
            static const u32 kCorner[kVerticesPerQuad] = {0, 1, 2, 0, 2, 3};
            const bool blueFirst = oCaps.bBlueFirstColors;
            // Runs larger than the buffer are split into several draws. With room for 600
            // vertices, 100 quads fit, so 250 quads go out as 100, 100 and 50.
            const u32 perDraw = capacity / kVerticesPerQuad;
            for (u32 first = 0; first < quads; first += perDraw)
            {
                const u32 n = quads - first < perDraw ? quads - first : perDraw;
                // Streams are pointed for each draw: the draw turns the
                // vertex colours off after it.
                SetupVPU_Streams();
                VB* vb = BeginDynamicBatch(kDynamicBuffer2DQuads, n * kVerticesPerQuad);
                if (!vb)
                    break;
                const bool fixed = vb->IsFixedPoint();
                const u32 stride = vb->GetVertexSize();
                const i8 position = vb->GetComponentOffset(VB::kComponentPosition);
                const i8 colour = vb->GetComponentOffset(VB::kComponentColor);
                const i8 uv = vb->GetComponentOffset(VB::kComponentTexCoord0);
                u8* out = vb->GetLockedData();
                for (u32 i = 0; i < n; ++i)
                {
                    const Pending2DQuad& q = m_a2DQuads[first + i];
                    const u32 c = q.iColor;
                    // The packed colour has red in the top byte and alpha in the lowest.
                    // 0x11223344 is stored as the bytes 11 22 33 44, or as 33 22 11 44 on a device
                    // that wants blue first; green and alpha keep their places.
                    const u8 rgba[4] = {(u8)(c >> (blueFirst ? 8 : 24)), (u8)(c >> 16), (u8)(c >> (blueFirst ? 24 : 8)),
                                        (u8)c};
                    // The write pointer moves on by the buffer's full vertex size, so the vertices
                    // follow one another across quads without a gap.
                    for (u32 k = 0; k < kVerticesPerQuad; ++k, out += stride)
                    {
                        const float* v = q.aCorners[kCorner[k]];
                        GFXFixedPoint::StoreCoord(out + position, v[0], fixed);
                        GFXFixedPoint::StoreCoord(out + position + 4, v[1], fixed);
                        GFXFixedPoint::StoreCoord(out + position + 8, 0.0f, fixed);
                        std::memcpy(out + colour, rgba, 4);
                        GFXFixedPoint::StoreCoord(out + uv, v[2], fixed);
                        GFXFixedPoint::StoreCoord(out + uv + 4, v[3], fixed);
                    }
                }
                EndDynamicBatch(kDynamicBuffer2DQuads, kPrimitiveTypeTriangleList);
            }
            // Gives the stream set-up back to the single shapes, which write to the 2D rendering
            // buffer and carry no vertex colour.
            SetColorSource(nullptr);
            SetVertexSource(m_aDynamicBuffers[kDynamicBuffer2DRendering].pBuffer);
            SetupVPU_Streams();
        }
    }
    // Done whether or not the quads could be drawn, so a run that failed does not come back in a
    // later flush.
    m_a2DQuads.RemoveAll(false);
}

bool GFXDevice::Queue2DQuad(const Vector2& p1, const Vector2& p2, u32 color, u8 blendType,
                            const GFXTexture* texture, bool plain, float cropLeft, float cropRight, float cropTop,
                            float cropBottom, float offsetU, float offsetV, float scaleU, float scaleV, u8 addressU,
                            u8 addressV, u8 filtering)
{
    // Everything here must match for quads to share a run. Addressing and filtering are reduced to
    // 0 or 1, so that two different non-zero values with the same meaning do not split it.
    Pending2DQuadState state;
    state.pTexture = texture;
    state.iAddressU = addressU ? 1 : 0;
    state.iAddressV = addressV ? 1 : 0;
    state.iFiltering = filtering ? 1 : 0;
    state.iBlendType = blendType;
    state.bBlend = Needs2DBlending(true, color, blendType, texture);
    // Must happen before the new state is stored, because the flush reads m_o2DQuadState to draw
    // the old quads.
    if (m_a2DQuads.GetCount() && !(state == m_o2DQuadState))
        Flush2DQuads();
    if (!m_a2DQuads.GetCount())
    {
        // A run starts only where both programs link: the rectangle's own
        // (without it the rectangle answers false, drawn alone) and the
        // batch's colour program (without it the rectangles go one by one).
        // Nothing else of the 2D pass can drop them before the run ends.
        if (!Setup2DProgram(texture) || !SetupSpecialLinkedProgram(kSpecialVertexProgramColored, kSpecialFragmentProgram2D))
            return false;
    }
    m_o2DQuadState = state;
    Pending2DQuad q;
    q.iColor = color;
    float(&c)[4][4] = q.aCorners;
    if (plain)
    {
        // Where the unit quad scaled and moved by the model matrix lands.
        const float right = p1.x + (p2.x - p1.x), top = p1.y + (p2.y - p1.y);
        // Each corner holds x, y, u, v, going round from p1 through the right side to the top
        // left. The flush relies on this order when it splits the quad along the diagonal from
        // corner 0 to corner 2.
        const float quad[4][4] = {{p1.x, p1.y, 0, 0}, {right, p1.y, 1, 0}, {right, top, 1, 1}, {p1.x, top, 0, 1}};
        std::memcpy(c, quad, sizeof(quad));
    }
    else
    {
        const CroppedBox b =
            Crop(p1, p2, cropLeft, cropRight, cropTop, cropBottom, offsetU, offsetV, scaleU, scaleV, 1.0f, 1.0f);
        const float quad[4][4] = {{b.left, b.bottom, b.uLeft, b.vBottom},
                                  {b.right, b.bottom, b.uRight, b.vBottom},
                                  {b.right, b.top, b.uRight, b.vTop},
                                  {b.left, b.top, b.uLeft, b.vTop}};
        std::memcpy(c, quad, sizeof(quad));
    }
    // Without memory the quad is dropped, as a failed lock drops it.
    m_a2DQuads.Add(q);
    return true;
}

// ---------------------------------------------------------------------------
// Shapes

bool GFXDevice::Draw2DLine(const Vector2& from, const Vector2& to, u32 color, u8 blendType)
{
    if (pRecorder)
        pRecorder->Record(*this, "Draw2DLine", color);
    // The line goes out at once, so the quads submitted before it have to be drawn first to stay
    // beneath it.
    Flush2DQuads();
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return true;
    // The end points are screen coordinates already and a line has no turn, so a matrix left by an
    // earlier shape must not apply.
    const Matrix44 identity;
    SetModelMatrix(&identity, &identity);
    SetupRS_Matrices();
    // The dummy texture, sampled as the stage stands.
    GFXDevicePass::BindStage0(*ctx, m_pDummyTexture);
    // A line always blends.
    ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    GFXDevice_Draw2D_SetupAlphaBlending(blendType);
    if (!Setup2DProgram(nullptr))
        return false;
    Setup2DColor(color);
    GFXVertexBuffer* vb = Begin2DBatch(2);
    // A buffer that cannot be locked loses the line but still reports success; false is kept for
    // programs that cannot be linked. The other shapes answer the same way.
    if (!vb)
        return true;
    Put2DVertex(vb, 0, from.x, from.y, 0.0f, 0.0f);
    Put2DVertex(vb, 1, to.x, to.y, 0.0f, 0.0f);
    End2DBatch(vb, 2, kPrimitiveTypeLineList);
    return true;
}

void GFXDevice::Setup2DBlending(bool blend, u8 blendType)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return;
    if (blend)
    {
        ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
        GFXDevice_Draw2D_SetupAlphaBlending(blendType);
    }
    else
    {
        // The alpha test is cleared together with blending, so nothing an earlier shape left there
        // can discard pixels of an opaque one.
        ctx->SetRenderState(Ctx::kRSBlendEnable, 0);
        ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    }
}

// The set-up every rectangle-like shape shares; false when the programs
// cannot be linked.
bool GFXDevice::Setup2DShape(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color,
                             u8 blendType, const GFXTexture* texture, u8 addressU, u8 addressV, u8 filtering)
{
    // The shape turns about the middle of its uncropped box, so cropping does not shift the point
    // it turns around.
    Setup2DModelMatrix(Vector2((p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f), angle, Vector2(0.0f, 0.0f));
    Setup2DStage(texture, addressU, addressV, filtering ? Ctx::kMinLinear : Ctx::kMinPoint,
                        filtering ? Ctx::kMagLinear : Ctx::kMagPoint);
    Setup2DBlending(Needs2DBlending(filled, color, blendType, texture), blendType);
    if (!Setup2DProgram(texture))
        return false;
    Setup2DColor(color);
    return true;
}

bool GFXDevice::Draw2DRectangle(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color,
                                u8 blendType, const GFXTexture* texture, float cropLeft, float cropRight,
                                float cropTop, float cropBottom, float offsetU, float offsetV, float scaleU,
                                float scaleV, u8 addressU, u8 addressV, u8 filtering)
{
    if (pRecorder)
        pRecorder->Record(*this, filled ? "Draw2DRectangle filled" : "Draw2DRectangle", color);
    // Where the texture is sampled in texels, neither the queue nor the unit quad can be used:
    // both carry normalised coordinates.
    const bool texels = Uses2DTexelCoordinates(texture);
    // Plain means that the whole box shows the whole texture once, without a turn. Only then do
    // the unit quad's fixed 0 to 1 coordinates fit.
    const bool plain = NearZero(angle) && NearZero(cropLeft) && NearZero(cropRight) && NearZero(cropTop) &&
                       NearZero(cropBottom) && NearZero(offsetU) && NearZero(offsetV) && NearZero(scaleU - 1.0f) &&
                       NearZero(scaleV - 1.0f) && !texels;
    // Only corners that the shader would place unchanged wait for the batch.
    // A turned rectangle is turned there by its model matrix, and a plain
    // one scales the unit quad by it under a turned screen's projection:
    // corners worked out here round otherwise, and the picture would differ
    // from the rectangle's own at edges and texel boundaries.
    const bool cornersAsDrawn = NearZero(angle) && !(plain && m_b2DTurnedProjection);
    // An outline is never queued, since the batch draws filled triangles. When Queue2DQuad answers
    // false nothing was queued, and the rectangle goes on to be drawn singly below.
    if (m_b2DQuadBatching && b2DMode && filled && blendType <= 2 && !texels && !oCaps.bHasFixedFunctionPath &&
        cornersAsDrawn &&
        Queue2DQuad(p1, p2, color, blendType, texture, plain, cropLeft, cropRight, cropTop, cropBottom, offsetU,
                    offsetV, scaleU, scaleV, addressU, addressV, filtering))
        return true;
    // Before Setup2DShape on purpose: the flush links its own program and sets its own matrix and
    // blending, which the set-up must then replace.
    Flush2DQuads();
    if (!Setup2DShape(p1, p2, angle, filled, color, blendType, texture, addressU, addressV, filtering))
        return false;
    // A device whose start could not make the static quad writes the plain
    // rectangle into the 2D buffer like any other: with no quad to draw it
    // would not show.
    if (plain && m_p2DQuadBuffer)
    {
        // The static unit quad, placed by the model matrix.
        Matrix44 m;
        // Takes the place of the matrix from Setup2DShape. Scale and move send (0, 0) to p1 and
        // (1, 1) to p2: for p1 (-0.5, -0.5) and p2 (0.5, 0.25) the scale is 1 by 0.75 and the move
        // is -0.5 on both axes.
        m[0] = p2.x - p1.x;
        m[5] = p2.y - p1.y;
        m[12] = p1.x;
        m[13] = p1.y;
        SetModelMatrix(&m, nullptr);
        SetupRS_Matrices();
        SetVertexSource(m_p2DQuadBuffer);
        SetupVPU_Streams();
        const u32 used = m_p2DQuadBuffer->GetUsedVertexCount();
        // Four vertices make the filled fan; the fifth closes the outline strip. The count belongs
        // to a buffer shared by all plain rectangles, so it is put back after the draw.
        m_p2DQuadBuffer->SetUsedVertexCount(filled ? 4 : 5);
        iPrimitiveType = filled ? kPrimitiveTypeTriangleFan : kPrimitiveTypeLineStrip;
        DrawPrimitives();
        m_p2DQuadBuffer->SetUsedVertexCount(used);
        // Without this the next shape would write its vertices into the 2D buffer while the device
        // still drew from the static quad.
        SetVertexSource(m_aDynamicBuffers[kDynamicBuffer2DRendering].pBuffer);
        SetupVPU_Streams();
        return true;
    }

    const float tu = texels ? (float)texture->GetWidth() : 1.0f;
    const float tv = texels ? (float)texture->GetHeight() : 1.0f;
    const CroppedBox b =
        Crop(p1, p2, cropLeft, cropRight, cropTop, cropBottom, offsetU, offsetV, scaleU, scaleV, tu, tv);
    // A line strip does not close itself, so an outline repeats the first corner as a fifth
    // vertex.
    const u32 n = filled ? 4 : 5;
    GFXVertexBuffer* vb = Begin2DBatch(n);
    if (!vb)
        return true;
    Put2DVertex(vb, 0, b.left, b.bottom, b.uLeft, b.vBottom);
    Put2DVertex(vb, 1, b.right, b.bottom, b.uRight, b.vBottom);
    Put2DVertex(vb, 2, b.right, b.top, b.uRight, b.vTop);
    Put2DVertex(vb, 3, b.left, b.top, b.uLeft, b.vTop);
    if (!filled)
        Put2DVertex(vb, 4, b.left, b.bottom, b.uLeft, b.vBottom);
    End2DBatch(vb, n, filled ? kPrimitiveTypeTriangleFan : kPrimitiveTypeLineStrip);
    return true;
}

// The crop arguments are unnamed because an ellipse does not use them. It fills the box from p1 to
// p2, and its texture coordinates follow the same box, so the picture is cut out by the ellipse
// and not bent to it.
bool GFXDevice::Draw2DEllipsoid(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color,
                                u8 blendType, const GFXTexture* texture, float, float, float, float, float offsetU,
                                float offsetV, float scaleU, float scaleV, u8 addressU, u8 addressV, u8 filtering)
{
    Flush2DQuads();
    if (!Setup2DShape(p1, p2, angle, filled, color, blendType, texture, addressU, addressV, filtering))
        return false;
    // Where the rectangle-texture program samples in texels, the ellipse's
    // coordinates are texels too, as the rectangles' are: normalised ones
    // would show only the texture's first texel stretched over the shape.
    const bool texels = Uses2DTexelCoordinates(texture);
    const float tu = texels ? (float)texture->GetWidth() : 1.0f;
    const float tv = texels ? (float)texture->GetHeight() : 1.0f;
    const float cx = (p1.x + p2.x) * 0.5f, cy = (p1.y + p2.y) * 0.5f;
    const float a = (p2.x - p1.x) * 0.5f, bRadius = (p2.y - p1.y) * 0.5f;
    // 34 vertices either way: the ring takes 33, as its first point is repeated, and the last
    // place goes to the centre when filled or to one more closing point when not. The batch is
    // reserved for exactly this many.
    const u32 n = kEllipseSegments + 2;
    GFXVertexBuffer* vb = Begin2DBatch(n);
    if (!vb)
        return true;
    u32 k = 0;
    if (filled)
        Put2DVertex(vb, k++, cx, cy, (offsetU + 0.5f * scaleU) * tu, (offsetV + 0.5f * scaleV) * tv);
    for (u32 i = 0; i <= kEllipseSegments; ++i)
    {
        // The last ring vertex repeats the first exactly.
        const float theta = (float)(i % kEllipseSegments) * (Math::kPi / 16.0f);
        // Cosine and sine run from -1 to 1; halved and moved by 0.5 they give the 0 to 1 place
        // within the box for the texture coordinate.
        const float c = cosf(theta), s = sinf(theta);
        Put2DVertex(vb, k++, cx + a * c, cy + bRadius * s, (offsetU + (0.5f + 0.5f * c) * scaleU) * tu,
            (offsetV + (0.5f + 0.5f * s) * scaleV) * tv);
    }
    // Lands on the ring's starting point at angle zero again, so it adds a segment of no length
    // and only fills the reserved count.
    if (!filled)
        Put2DVertex(vb, k++, cx + a, cy, (offsetU + scaleU) * tu, (offsetV + 0.5f * scaleV) * tv);
    End2DBatch(vb, n, filled ? kPrimitiveTypeTriangleFan : kPrimitiveTypeLineStrip);
    return true;
}

bool GFXDevice::Draw2DRoundRectangle(const Vector2& p1, const Vector2& p2, float angle, bool filled, u32 color,
                                     u8 blendType, const GFXTexture* texture, float cropLeft, float cropRight,
                                     float cropTop, float cropBottom, float offsetU, float offsetV, float scaleU,
                                     float scaleV, u8 addressU, u8 addressV, u8 filtering, float radius)
{
    if (pRecorder)
        pRecorder->Record(*this, filled ? "Draw2DRoundRectangle filled" : "Draw2DRoundRectangle", color);
    Flush2DQuads();
    const float width = p2.x - p1.x, height = p2.y - p1.y;
    // Also catches boxes whose p2 lies left of or below p1. Nothing is drawn and the call
    // succeeds; going on would divide by the width and height when the texture coordinates are
    // worked out.
    if (width < kEpsilon || height < kEpsilon)
        return true;
    if (!Setup2DShape(p1, p2, angle, filled, color, blendType, texture, addressU, addressV, filtering))
        return false;
    const float e = fAspect;
    // The radius is given in vertical screen units, and in both branches rx is ry times the aspect
    // factor, with m as the upper limit. For e = 0.5, width 0.8 and height 0.4, m is 0.2: a radius
    // of 0.1 gives ry 0.1 and rx 0.05, while 0.3 is cut to ry 0.2 and rx 0.1.
    const float m = 0.5f * (width * e < height ? width * e : height);
    float rx, ry;
    if (width > height)
    {
        ry = radius < m ? radius : m;
        rx = ry * e;
    }
    else
    {
        rx = radius * e < m ? radius * e : m;
        ry = rx / e;
    }
    const bool texels = Uses2DTexelCoordinates(texture);
    const float tu = texels ? (float)texture->GetWidth() : 1.0f;
    const float tv = texels ? (float)texture->GetHeight() : 1.0f;
    const CroppedBox b =
        Crop(p1, p2, cropLeft, cropRight, cropTop, cropBottom, offsetU, offsetV, scaleU, scaleV, tu, tv);
    // Four corners of nine points are 36; one closing point makes 37, and the centre of the filled
    // fan makes 38. The loops below must write exactly this many.
    const u32 n = filled ? 38 : 37;
    GFXVertexBuffer* vb = Begin2DBatch(n);
    if (!vb)
        return true;
    u32 k = 0;
    // Position and coordinate from the unclamped position, each clamped
    // into the cropped box and its coordinate range.
    auto put = [&](float x, float y) {
        // Position and coordinate are linear in the same fraction, so a point on a cropped edge
        // gets exactly that edge's coordinate. Clamping both therefore keeps the picture in place
        // while corner points outside the crop collapse onto its edge.
        const float u = (offsetU + (x - p1.x) / width * scaleU) * tu;
        const float v = (offsetV + (y - p1.y) / height * scaleV) * tv;
        Put2DVertex(vb, k++, Clamp(x, b.left, b.right), Clamp(y, b.bottom, b.top), Clamp(u, b.uLeft, b.uRight),
            Clamp(v, b.vBottom, b.vTop));
    };
    // The fan's centre is clamped like the rim: a crop of more than half from one side would
    // otherwise leave it outside the visible box.
    if (filled)
        Put2DVertex(vb, k++, Clamp((p1.x + p2.x) * 0.5f, b.left, b.right), Clamp((p1.y + p2.y) * 0.5f, b.bottom, b.top),
            Clamp((offsetU + 0.5f * scaleU) * tu, b.uLeft, b.uRight),
            Clamp((offsetV + 0.5f * scaleV) * tv, b.vBottom, b.vTop));
    // The corners run counter-clockwise, each through a quarter turn in eight steps of pi / 16.
    // Each arc starts where a straight side ends, so the sides need no vertices of their own. Sine
    // and cosine swap roles from corner to corner to keep the direction the same.
    for (u32 corner = 0; corner < 4; ++corner)
        for (u32 j = 0; j <= 8; ++j)
        {
            const float theta = (float)j * (Math::kPi / 16.0f);
            const float c = Math::FastCos(theta), s = Math::FastSin(theta);
            switch (corner)
            {
            case 0: // top right
                put(p2.x - rx + rx * c, p2.y - ry + ry * s);
                break;
            case 1: // top left
                put(p1.x + rx - rx * s, p2.y - ry + ry * c);
                break;
            case 2: // bottom left
                put(p1.x + rx - rx * c, p1.y + ry - ry * s);
                break;
            default: // bottom right
                put(p2.x - rx + rx * s, p1.y + ry - ry * c);
                break;
            }
        }
    // Repeats the first rim point, the lower end of the top right arc, which closes the right side
    // for both the fan and the strip.
    put(p2.x, p2.y - ry);
    End2DBatch(vb, n, filled ? kPrimitiveTypeTriangleFan : kPrimitiveTypeLineStrip);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
