// Particle system definitions and their files, running emitters (birth by
// shape from the seeded generator, ageing, spin, restarts, the record
// block), the updater thread's ring and shutdown, and the isosurface.
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Owns what the tests make: held keeps references to definitions and textures, and instances keeps
// the running emitters. Most tests build a definition with System, attach an emitter with Instance
// and drive it through RunOneFrame. A first frame of zero length builds the store and makes the
// initial particles without ageing them, which lets a test inspect or overwrite particles before a
// real step.
class GFXParticleSystemTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        // The emitters go first, because they were given the definitions that the loop below
        // releases.
        instances.clear();
        for (Resource* r : held)
            r->Release();
        KernelFixture::TearDown();
    }
    GFXParticleSystem* System(const char* name)
    {
        GFXParticleSystem* s = nullptr;
        EXPECT_TRUE(GFXParticleSystem::Create(s));
        s->SetName(String(name));
        held.push_back(s);
        return s;
    }
    // The emitters live on the heap and the vector holds their owners, so the returned pointer
    // stays good when later calls make the vector grow. A null system is passed where Load is to
    // supply one.
    GFXParticleSystemInstance* Instance(GFXParticleSystem* system)
    {
        instances.emplace_back(new GFXParticleSystemInstance());
        instances.back()->SetParticleSystem(system);
        return instances.back().get();
    }
    // A raw file under Resources/Particles, header of the given version.
    File& OpenRaw(File& f, const char* name, u8 version)
    {
        MakeFolder("Resources/Particles");
        EXPECT_TRUE(f.OpenForSave((home + "Resources/Particles/" + name + ".par").c_str()));
        f << String("NcX") << version;
        // The file is returned so that the caller can go on streaming fields straight after the
        // header.
        return f;
    }
    // The fields every version holds, up to the texture name.
    static void WriteCommon(File& f, u32 flags, u8 type, bool withParams)
    {
        f << flags << type;
        // Versions 1 and 2 hold no emitter parameters, so their tests pass false; writing the
        // three floats there would shift each later field by twelve bytes.
        if (withParams)
            f << 0.5f << 2.0f << 3.0f;
        f << (u16)64;
        // The loop variable's type sets the width in the file: the list holds ints, but each value
        // goes out as one byte. The casts on the next fields do the same job.
        for (u8 b : {10, 20, 30, 40, 50, 60})
            f << b;
        f << (i8)-5 << (u8)70 << (i8)6 << (u8)80 << (u8)90;
        for (u32 c : {0x11223344u, 0x55667788u, 0x99aabbccu, 0xddeeff00u})
            f << c;
        for (f32 s : {1.0f, 2.0f, 3.0f, 4.0f})
            f << s;
        f << String("");
    }

    std::vector<Resource*> held;
    std::vector<std::unique_ptr<GFXParticleSystemInstance>> instances;
};

TEST_F(GFXParticleSystemTest, SettersClampAndStoreBytes)
{
    GFXParticleSystem* s = System("s");
    s->SetParticleLifeTime(1.5f).SetParticleGravity(-2.0f).SetParticleFriction(0.5f).SetParticleTime1(0.5f);
    // Fractions are clamped before they are scaled to a byte: 1.5 becomes 1 and gives 255, and -2
    // becomes -1 and gives -127. The scaled value is cut, not rounded: 0.5 x 127 = 63.5 gives 63,
    // and 0.5 x 255 = 127.5 gives 127.
    EXPECT_EQ(s->GetParams().iLifeTime, 255);
    EXPECT_EQ(s->GetParams().iGravity, -127);
    EXPECT_EQ(s->GetParams().iFriction, 63);
    EXPECT_EQ(s->GetParams().iTime1, 127);
    s->SetParticleGenerationRate(-1.0f);
    // The rate has no negative side, so -1 is raised to 0.
    EXPECT_EQ(s->GetParams().iGenerationRate, 0);
    // The scale is a float held between 1 and 32, so 0.5 is raised to the lower limit and 100 is
    // cut to the upper one.
    s->SetParticleScale(0.5f);
    EXPECT_EQ(s->GetParams().fScale, 1.0f);
    s->SetParticleScale(100.0f);
    EXPECT_EQ(s->GetParams().fScale, 32.0f);
    s->SetSystemUseAutoStart(false).SetSystemGenerateIsosurface(true);
    // A new definition has auto start set; with that flag cleared, the isosurface flag is the one
    // bit left.
    EXPECT_EQ(s->GetSystemFlags(), (u32)GFXParticleSystem::kFlagIsosurface);
    // The setters do not mark the definition as modified, so code that asks this question will not
    // learn of such changes.
    EXPECT_FALSE(s->HasBeenModified());
}

TEST_F(GFXParticleSystemTest, FileRoundTripAndOlderVersions)
{
    GFXParticleSystem* s = System("round");
    s->SetEmitterType(GFXParticleSystem::kEmitterTypeSphere);
    s->SetEmitterParam(0, -2.0f).SetEmitterParam(1, 4.0f).SetEmitterParam(2, 9.0f);
    s->SetParticleMaxCount(300).SetParticleGravity(0.5f).SetParticleScale(3.0f).SetPriority(9);
    s->SetParticleScaleRandom(0.25f).SetParticleRotationSpeed(1.0f).SetParticleColor2(0x01020304u);
    Resource* t = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypeTexture, String("@@ImPOrT@@spark"));
    held.push_back(t);
    s->SetParticleTexture(static_cast<GFXTexture*>(t));
    MakeFolder("Resources/Particles");
    ASSERT_TRUE(s->Save());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Particles/round.par", bytes));
    // The texture is stored under its name without the import prefix, as a mesh stores its
    // skeleton.
    EXPECT_NE(bytes.find("spark"), std::string::npos);
    EXPECT_EQ(bytes.find("@@ImPOrT@@"), std::string::npos);

    GFXParticleSystem* back = System("round");
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetParticleTexture(), nullptr); // "spark" is not the texture's full name
    // The texture was not found on loading, so it is set again by hand; without it the second file
    // would lack the name and could not match the first.
    back->SetParticleTexture(static_cast<GFXTexture*>(t));
    // The new name sends the second save to another file, so both can be compared byte for byte.
    // That covers fields which this test does not read one by one.
    back->SetName(String("again"));
    ASSERT_TRUE(back->Save());
    std::string again;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Particles/again.par", again));
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(back->GetParams().iMaxCount, 300);
    EXPECT_EQ(back->GetParams().aEmitterParams[2], 9.0f);

    // Version 2, circle: parameters by type, flags as stored.
    File f2;
    WriteCommon(OpenRaw(f2, "v2", 2), 0x1, GFXParticleSystem::kEmitterTypeCircle, false);
    ASSERT_TRUE(f2.Close());
    GFXParticleSystem* v2 = System("v2");
    // Set before loading to show that the loader leaves this parameter alone for a circle: 0 and 1
    // get values chosen by the emitter type (minus a quarter turn and 7), while 2 stays at 5.
    v2->SetEmitterParam(2, 5.0f);
    ASSERT_TRUE(v2->Load());
    EXPECT_EQ(v2->GetParams().aEmitterParams[0], -1.5707964f);
    EXPECT_EQ(v2->GetParams().aEmitterParams[1], 7.0f);
    EXPECT_EQ(v2->GetParams().aEmitterParams[2], 5.0f);
    EXPECT_EQ(v2->GetSystemFlags(), 0x1u);
    EXPECT_EQ(v2->GetParams().iGravity, -5);
    EXPECT_EQ(v2->GetParams().aColors[3].GetValue(), 0xddeeff00u);
    EXPECT_EQ(v2->GetParams().fScale, 1.0f); // from version 4 on

    // Version 1: auto start raised whatever was stored.
    File f1;
    WriteCommon(OpenRaw(f1, "v1", 1), 0x0, GFXParticleSystem::kEmitterTypeCone, false);
    ASSERT_TRUE(f1.Close());
    GFXParticleSystem* v1 = System("v1");
    ASSERT_TRUE(v1->Load());
    EXPECT_EQ(v1->GetSystemFlags(), (u32)GFXParticleSystem::kFlagAutoStart);
    // The cone's own default angle, an eighth of pi, since version 1 stores no parameters either.
    EXPECT_EQ(v1->GetParams().aEmitterParams[0], 0.3926991f);

    // A missing texture: loaded without one, with the warning.
    File f3;
    // Written by hand because version 3 does hold the three emitter parameters. The layout matches
    // WriteCommon: the eleven single bytes are its six and five, and the eight zero words are its
    // four colours and four sizes, as a float 0 is all zero bits.
    OpenRaw(f3, "lost", 3) << 0u << (u8)0 << 0.0f << 0.0f << 0.0f << (u16)1;
    for (int i = 0; i < 11; ++i)
        f3 << (u8)0;
    for (int i = 0; i < 8; ++i)
        f3 << 0u;
    f3 << String("nowhere");
    ASSERT_TRUE(f3.Close());
    GFXParticleSystem* lost = System("lost");
    ASSERT_TRUE(lost->Load());
    EXPECT_EQ(lost->GetParticleTexture(), nullptr);
    EXPECT_TRUE(QovTest::HasWarning("Could not load texture"));

    // The reserved byte (fifth from the end) is written back as it was read.
    GFXParticleSystem* plain = System("plain");
    ASSERT_TRUE(plain->Save());
    std::string stored;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Particles/plain.par", stored));
    // The byte is 0 in a file saved from a new definition, so the value found after loading can
    // come from nowhere but the patched file.
    ASSERT_EQ(stored[stored.size() - 5], 0);
    stored[stored.size() - 5] = 0x5A;
    File f4;
    ASSERT_TRUE(f4.OpenForSave((home + "Resources/Particles/reserved.par").c_str()));
    f4.WriteBuffer(stored.data(), 1, (u32)stored.size());
    ASSERT_TRUE(f4.Close());
    GFXParticleSystem* reserved = System("reserved");
    ASSERT_TRUE(reserved->Load());
    EXPECT_EQ(reserved->GetParams().iReserved, 0x5A);
    reserved->SetName(String("reserved again"));
    ASSERT_TRUE(reserved->Save());
    std::string rewritten;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Particles/reserved again.par", rewritten));
    // The whole file is compared, so a patched byte that disturbed a neighbouring field would show
    // too.
    EXPECT_EQ(rewritten, stored);

    Array<ResourceRef, 0> refs;
    EXPECT_FALSE(back->SearchReferencedResources(Resource::kTypeMaterial, refs, false, false));
    EXPECT_TRUE(back->SearchReferencedResources(Resource::kTypeTexture, refs, false, false));
    // The second search finds the same texture but answers false, because it is already in the
    // list: the result tells whether something was added.
    EXPECT_FALSE(back->SearchReferencedResources(Resource::kTypeTexture, refs, false, false));
    EXPECT_EQ(refs.GetCount(), 1u);
}

TEST_F(GFXParticleSystemTest, ShortFilesAreRefusedAndKeepTheDefinition)
{
    const struct
    {
        const char* name;
        // The fixed fields take 62 bytes: 4 + 1 + 12 + 2 + 6 + 5 + 16 + 16. The name "ab" adds 4 +
        // 2 and ends at 68, so 67 cuts its last letter. Nine more bytes bring the body to 77, so
        // 76 loses just the final one.
        u32 keep; // bytes of a full version 7 body kept
    } rows[] = {{"empty", 0}, {"in the fixed fields", 20}, {"in the name", 67}, {"before the scale random", 76}};
    GFXParticleSystem* full = System("full");
    Resource* t =
        Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeTexture, String("ab"));
    held.push_back(t);
    full->SetParticleTexture(static_cast<GFXTexture*>(t));
    MakeFolder("Resources/Particles");
    ASSERT_TRUE(full->Save());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Particles/full.par", bytes));
    // The length word, the three letters and the version byte.
    const u32 header = 8;
    ASSERT_EQ(bytes.size(), header + 77u);
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        File f;
        ASSERT_TRUE(f.OpenForSave((home + "Resources/Particles/cut.par").c_str()));
        f.WriteBuffer(bytes.data(), 1, header + r.keep);
        ASSERT_TRUE(f.Close());
        GFXParticleSystem* cut = System("cut");
        // This count has to outlive the refused load. It sits at body bytes 17 and 18, so the rows
        // of 20 bytes and more do contain a stored count, and a loader that filled the definition
        // while reading would overwrite the 7.
        cut->SetParticleMaxCount(7);
        EXPECT_FALSE(cut->Load());
        EXPECT_EQ(cut->GetParticleMaxCount(), 7);
    }
}

// --- Instances ----------------------------------------------------------------

f32 S(f32 x) { return Math::FastSin(x); }
// Expected directions use the engine's fast sine and cosine, since the standard functions could
// differ by more than the tolerances below allow.
f32 C(f32 x) { return Math::FastCos(x); }

TEST_F(GFXParticleSystemTest, FirstParticleOfEachShapeFromTheSeededGenerator)
{
    const f32 pi = 3.1415927f;
    for (u8 type = 0; type <= 4; ++type)
    {
        SCOPED_TRACE((int)type);
        GFXParticleSystem* s = System("shape");
        s->SetEmitterType((GFXParticleSystem::EmitterType)type);
        // For the last type the first parameter is a factor on the direction and is set to 1; for
        // the others that use it, it is an angle.
        s->SetEmitterParam(0, type == 4 ? 1.0f : 0.4f).SetEmitterParam(1, 3.0f);
        // 0.11 of 10 particles is 1.1, cut to one, so the draws belong to a single birth.
        s->SetParticleMaxCount(10).SetParticleInitialyAlive(0.11f).SetParticleInitialSpeed(1.0f); // one
        s->SetParticleColor0(0x80808080u);
        GFXParticleSystemInstance* e = Instance(s);
        e->SetPosition(Vector3(1.0f, 2.0f, 3.0f));
        // Seeded right before the frame, so the birth takes the first numbers of the sequence. The
        // same seed below replays them, and one extra or missing draw would shift the values after
        // it.
        Math::SetRandomSeed(1234);
        e->RunOneFrame(0.0f, nullptr); // builds the store and restarts: one particle
        ASSERT_EQ(e->GetParticleCount(), 1u);
        const GFXParticle& p = e->GetParticles()[0];

        // The same draws in the same order.
        Math::SetRandomSeed(1234);
        const Vector3 P(1.0f, 2.0f, 3.0f);
        const f32 p0 = s->GetParams().aEmitterParams[0], p1 = 3.0f;
        Vector3 pos = P, dir;
        if (type == 0)
        {
            // The draws are named one by one because C++ does not fix the order in which function
            // arguments are evaluated; drawn inside the Vector3 call, x and z could swap.
            const f32 x = Math::Rand(-1.0f, 1.0f), y = Math::Rand(-1.0f, 1.0f), z = Math::Rand(-1.0f, 1.0f);
            dir = Vector3(x, y, z);
        }
        else if (type == 1)
        {
            const f32 a = Math::Rand() * p0, b = Math::Rand(-pi, pi);
            dir = Vector3(S(a) * S(b), S(a) * C(b), -C(a));
        }
        else if (type == 2 || type == 3)
        {
            // Type 2 draws a radius within the disc, while type 3 takes the rim and draws nothing,
            // so its later values come one draw earlier in the sequence.
            const f32 r = type == 2 ? Math::Rand() * p1 : p1;
            const f32 c = Math::Rand(-pi, pi);
            pos = P + Vector3(r * C(c), r * S(c), 0.0f);
            dir = Vector3(S(p0) * C(c), S(p0) * S(c), -C(p0));
        }
        else
        {
            const f32 a = Math::Rand(-pi, pi), b = Math::Rand(-pi, pi);
            pos = P + Vector3(C(a) * C(b), S(a) * C(b), S(b)) * p1;
            // The direction is the full position times p0, with the emitter's own position
            // included, rather than the offset from the centre.
            dir = pos * p0;
        }
        // After the shape's draws come life, gravity, speed and size, in that order. The random
        // part takes away up to 128 / 255, about half, so a life of 128 comes out between 63 and
        // 128 once cut to a byte.
        const u8 life = (u8)(128.0f * (1.0f - Math::Rand(0.0f, 128.0f / 255.0f)));
        // The result is not checked, but the draw has to be made: without it the speed would take
        // gravity's number and the size would take the speed's.
        Math::Rand(0.0f, 128.0f / 255.0f); // gravity
        const f32 speed = 8.0f * (1.0f - Math::Rand(0.0f, 128.0f / 255.0f));
        const u8 mult = (u8)((1.0f - Math::Rand(0.0f, 128.0f / 255.0f)) * 255.0f);
        const Vector3 v = dir.GetNormalized() * speed;
        EXPECT_NEAR(p.vPosition.x, pos.x, 1e-5f);
        EXPECT_NEAR(p.vPosition.y, pos.y, 1e-5f);
        EXPECT_NEAR(p.vPosition.z, pos.z, 1e-5f);
        EXPECT_NEAR(p.vVelocity.x, v.x, 1e-4f);
        EXPECT_NEAR(p.vVelocity.y, v.y, 1e-4f);
        EXPECT_NEAR(p.vVelocity.z, v.z, 1e-4f);
        EXPECT_EQ(p.iLife, life);
        EXPECT_EQ(p.iSizeMultiplier, mult);
        EXPECT_EQ(p.fAge, 0.0f);
        EXPECT_EQ(p.oColor.GetValue(), 0x80808080u);
    }
}

TEST_F(GFXParticleSystemTest, EmissionClockRestartAndSpin)
{
    GFXParticleSystem* s = System("clock");
    s->SetParticleMaxCount(100).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(0.0f);
    // Synchronous updates finish inside RunOneFrame, so counts can be read as soon as it returns.
    s->SetParticleLifeTime(1.0f).SetParticleLifeTimeRandom(0.0f).SetSystemUseSynchronousUpdate(true);
    GFXParticleSystemInstance* e = Instance(s);
    e->RunOneFrame(0.1f, nullptr);
    EXPECT_EQ(e->GetParticleCount(), 100u); // the initial burst, no delay
    EXPECT_EQ(e->GetEmissionDelay(), 0.0f);

    // Rate 0: nothing new while particles die; the clock keeps gathering.
    for (int i = 0; i < 40; ++i)
        e->RunOneFrame(1.0f, nullptr);
    // Life is stored in eighths of a second, so the longest is 255 / 8, just under 32 seconds, and
    // 40 frames of one second outlast it.
    EXPECT_EQ(e->GetParticleCount(), 0u);
    s->SetParticleGenerationRate(1.0f);
    e->RunOneFrame(0.01f, nullptr);
    // At full rate the interval is 1 / 100 s, so the 40 gathered seconds are worth about 4,000
    // births; the store's capacity stops them at 100.
    EXPECT_EQ(e->GetParticleCount(), 100u); // the gathered time fills the store at once

    // Stop, then Play in the same frame: the restart bursts again.
    e->Stop();
    // Stop empties the emitter at once, without waiting for the next frame.
    EXPECT_EQ(e->GetParticleCount(), 0u);
    e->Play();
    e->RunOneFrame(0.01f, nullptr);
    EXPECT_EQ(e->GetParticleCount(), 100u);
    // Stop, a frame, then Play: restarted empty and paused, no burst.
    e->Stop();
    e->RunOneFrame(0.01f, nullptr);
    e->Play();
    e->RunOneFrame(0.0f, nullptr);
    EXPECT_EQ(e->GetParticleCount(), 0u);

    // A new maximum count rebuilds the store and restarts.
    s->SetParticleMaxCount(20);
    e->RunOneFrame(0.01f, nullptr);
    EXPECT_EQ(e->GetCapacity(), 20u);
    EXPECT_EQ(e->GetParticleCount(), 20u);

    // Spin: from angle 65,530 with d = 10 (spin 127, full rate, 10 / 65,535 s).
    GFXParticleSystem* spin = System("spin");
    spin->SetParticleMaxCount(1).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(0.0f);
    spin->SetParticleRotationSpeed(1.0f).SetParticleRotationSpeedRandom(0.0f).SetSystemUseSynchronousUpdate(true);
    spin->SetParticleLifeTime(1.0f).SetParticleLifeTimeRandom(0.0f);
    GFXParticleSystemInstance* r = Instance(spin);
    r->RunOneFrame(0.0f, nullptr);
    ASSERT_EQ(r->GetParticleCount(), 1u);
    // The test writes angle and spin straight into the live record, since both otherwise come from
    // the birth code. The one particle was confirmed just above, so the record exists.
    GFXParticle* p = const_cast<GFXParticle*>(r->GetParticles());
    p->iAngle = 65530;
    p->iSpin = 127;
    // The extra half step keeps the product clear of a whole number, so rounding in the float
    // arithmetic cannot turn the 10 into a 9 when it is cut.
    r->RunOneFrame(10.5f / 65535.0f, nullptr);
    ASSERT_EQ(r->GetParticleCount(), 1u);
    // 65,530 + 10 = 65,540, and the angle wraps at 65,535, which gives 5. Plain u16 overflow would
    // wrap at 65,536 and give 4.
    EXPECT_EQ(r->GetParticles()[0].iAngle, 5);
}

// Births and deaths at the edges: particles of life 0 made by a restart are
// drawn for one frame and die in the next update, those emitted during an
// update die in it and are never drawn; a sphere of sign 0 gives still
// particles; without an initial burst the first particle waits for the
// start delay, drawn in [0, 1), plus one emission interval.
TEST_F(GFXParticleSystemTest, BirthsAndDeathsAtTheEdges)
{
    GFXParticleSystem* s = System("instant");
    s->SetParticleMaxCount(4).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(1.0f);
    s->SetParticleLifeTime(0.0f).SetSystemUseSynchronousUpdate(true);
    GFXParticleSystemInstance* e = Instance(s);
    // The restart's four, then none: the interval is 1 / 4 s, so the frames
    // of 0.5 s emit while the store has room, and each one dies at once.
    for (u16 expected : {4, 0, 0, 0})
    {
        e->RunOneFrame(0.5f, nullptr);
        EXPECT_EQ(e->GetParticleCount(), expected);
    }

    GFXParticleSystem* sphere = System("sphere");
    sphere->SetEmitterType(GFXParticleSystem::kEmitterTypeSphere);
    sphere->SetEmitterParam(0, 0.0f).SetEmitterParam(1, 2.0f).SetParticleInitialSpeed(1.0f);
    sphere->SetParticleMaxCount(8).SetParticleInitialyAlive(1.0f);
    GFXParticleSystemInstance* still = Instance(sphere);
    still->SetPosition(Vector3(1.0f, 2.0f, 3.0f));
    still->RunOneFrame(0.0f, nullptr);
    ASSERT_EQ(still->GetParticleCount(), 8u);
    for (u32 i = 0; i < 8; ++i)
    {
        // The zero factor leaves a direction of length 0. Dividing by that length would give NaN,
        // which equals nothing, so this also checks that normalising copes with it.
        EXPECT_EQ(still->GetParticles()[i].vVelocity, Vector3(0.0f, 0.0f, 0.0f)) << i;
        // The positions still spread over the sphere of radius 2; the zero factor touches the
        // direction alone.
        EXPECT_GT((still->GetParticles()[i].vPosition - Vector3(1.0f, 2.0f, 3.0f)).Length(), 1.0f) << i;
    }

    // Rate 1 of a maximum of 1: one particle a second, life 255 eighths.
    GFXParticleSystem* late = System("late");
    late->SetParticleMaxCount(1).SetParticleInitialyAlive(0.0f).SetParticleGenerationRate(1.0f);
    late->SetParticleLifeTime(1.0f).SetParticleLifeTimeRandom(0.0f).SetSystemUseSynchronousUpdate(true);
    GFXParticleSystemInstance* waiting = Instance(late);
    waiting->RunOneFrame(0.0f, nullptr);
    const f32 delay = waiting->GetEmissionDelay();
    EXPECT_GE(delay, 0.0f);
    EXPECT_LT(delay, 1.0f);
    // The clock a frame's update compares is the time of the frames before.
    f32 before = 0.0f;
    // 300 frames of 0.01 s make 3 seconds: longer than the largest possible wait of just under 2,
    // and far shorter than the particle's life, so the count goes from 0 to 1 and stays there.
    for (int frame = 0; frame < 300; ++frame)
    {
        waiting->RunOneFrame(0.01f, nullptr);
        // Times within 0.02 s of the expected birth are left unchecked, because both clocks add up
        // rounded floats and may cross the limit a frame apart.
        if (before < delay + 1.0f - 0.02f)
        {
            ASSERT_EQ(waiting->GetParticleCount(), 0u) << before;
        }
        else if (before > delay + 1.0f + 0.02f)
        {
            ASSERT_EQ(waiting->GetParticleCount(), 1u) << before;
        }
        // Added after the checks, so during a pass it holds the time of the earlier frames, as the
        // emitter's own clock does.
        before += 0.01f;
    }
}

// A large store takes its size and spin factors from tables filled once
// per step, a small one computes them per particle: the same record comes
// out of a step the same either way, whatever its spin, size multiplier
// and colour stage. One record halfway through stage 1 anchors the values.
TEST_F(GFXParticleSystemTest, StepGivesTheSameRecordInLargeAndSmallStores)
{
    // Twice 256, so each spin byte occurs in two records, paired with different size multipliers.
    const u16 large = 512;
    const f32 elapsed = 0.05f; // 0.4 life units
    GFXParticleSystem* big = System("big");
    GFXParticleSystem* one = System("one");
    for (GFXParticleSystem* s : {big, one})
    {
        s->SetParticleMaxCount(s == big ? large : 1).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(0.0f);
        s->SetParticleLifeTime(1.0f).SetParticleLifeTimeRandom(0.0f).SetParticleGravity(0.5f);
        s->SetParticleFriction(-0.3f).SetParticleRotationSpeed(0.7f).SetParticleScale(3.0f);
        s->SetParticleTime1(0.2f).SetParticleTime2(0.6f).SetSystemUseSynchronousUpdate(true);
        s->SetParticleColor0(0x11223344u).SetParticleColor1(0x000000FFu).SetParticleColor2(0xFEFEFEFFu);
        s->SetParticleColor3(0x80808000u);
        s->SetParticleSize0(0.5f).SetParticleSize1(1.0f).SetParticleSize2(3.0f).SetParticleSize3(0.25f);
    }
    GFXParticleSystemInstance* e = Instance(big);
    GFXParticleSystemInstance* r = Instance(one);
    for (GFXParticleSystemInstance* i : {e, r})
    {
        i->SetUniformScale(1.7f);
        i->RunOneFrame(0.0f, nullptr);
    }
    ASSERT_EQ(e->GetParticleCount(), large);
    ASSERT_EQ(r->GetParticleCount(), 1u);
    ASSERT_EQ(e->GetParticles()[0].iLife, 255u);

    // Every spin byte, every multiplier, ages over the whole life (none dies).
    const GFXParticleSystem::Params& d = big->GetParams();
    // Stage limits in life units: the stored byte as a fraction, times the life of 255. Times 0.2
    // and 0.6 give about 51 and 153, so the middle of stage 1 is near 102.
    const f32 t1 = (f32)d.iTime1 / 255.0f * 255.0f, t2 = (f32)d.iTime2 / 255.0f * 255.0f;
    GFXParticle* live = const_cast<GFXParticle*>(e->GetParticles());
    for (u32 i = 0; i < large; ++i)
    {
        live[i].iSpin = (i8)(u8)i;
        // 7 is odd, so i x 7 runs through all 256 byte values in the first half. Adding i / 256
        // shifts the second half by one, so a spin seen before meets another multiplier.
        live[i].iSizeMultiplier = (u8)(i * 7u + i / 256u);
        // Ages run from 0.1 to 253.1. The step adds 0.4, which stays below the life of 255 and
        // keeps the count unchanged.
        live[i].fAge = (f32)(i % 254u) + 0.1f;
    }
    live[3].iSizeMultiplier = 255;
    // Set 0.4 early, so that the step itself brings this record to the middle of the stage.
    live[3].fAge = 0.5f * (t1 + t2) - 0.4f;
    // The step changes the records in place, so they are copied first to give the small store the
    // same starting point.
    const std::vector<GFXParticle> before(live, live + large);
    e->RunOneFrame(elapsed, nullptr);
    ASSERT_EQ(e->GetParticleCount(), large);

    const GFXParticle& mid = e->GetParticles()[3];
    // Half of 255 is cut to 127, and 254 x 127 / 255 = 126.5 is cut to 126, or 0x7E. Alpha is full
    // at both ends and stays 0xFF.
    EXPECT_EQ(mid.oColor.GetValue(), 0x7E7E7EFFu); // 254 x 127 / 255 of the way from black
    // Halfway from size 1 to size 3 is 2, times the particle scale 3 and the emitter's scale 1.7,
    // with the size multiplier at its full 255.
    EXPECT_NEAR(mid.fSize, 2.0f * 3.0f * 1.7f, 1e-4f);

    for (u32 i = 0; i < large; ++i)
    {
        SCOPED_TRACE(i);
        *const_cast<GFXParticle*>(r->GetParticles()) = before[i];
        // The small store's one record is replaced whole before each step, age included, so it
        // does not grow older over the 512 passes.
        r->RunOneFrame(elapsed, nullptr);
        ASSERT_EQ(r->GetParticleCount(), 1u);
        const GFXParticle &a = e->GetParticles()[i], &b = r->GetParticles()[0];
        // Floats are compared for equality on purpose: the tables have to give the very bits that
        // the direct computation gives, not merely close values.
        EXPECT_EQ(a.fAge, b.fAge);
        EXPECT_EQ(a.vPosition, b.vPosition);
        EXPECT_EQ(a.vVelocity, b.vVelocity);
        EXPECT_EQ(a.oColor.GetValue(), b.oColor.GetValue());
        EXPECT_EQ(a.fSize, b.fSize);
        EXPECT_EQ(a.iAngle, b.iAngle);
    }
}

TEST_F(GFXParticleSystemTest, RecordBlockKeepsNamePlacementAndRefusesShortBlocks)
{
    Resource* smoke = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypeParticle, String("smoke"));
    ASSERT_NE(smoke, nullptr);
    held.push_back(smoke);
    GFXParticleSystemInstance* e = Instance(static_cast<GFXParticleSystem*>(smoke));
    e->SetPosition(Vector3(1, 2, 3));
    e->SetRotation(Quaternion(0, 0.6f, 0, 0.8f));
    e->SetUniformScale(4.0f);
    MakeFolder("x");
    const std::string path = home + "x/block.bin";
    File out;
    ASSERT_TRUE(out.OpenForSave(path.c_str()));
    ASSERT_TRUE(e->Save(out));
    ASSERT_TRUE(out.Close());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(path, bytes));
    // The last three parts are the five letters after their length word, 12 bytes of position and
    // 16 of rotation. That leaves no room for the scale, which is why the loaded emitter reads 1
    // further down.
    EXPECT_EQ(bytes.size(), 4u + 1u + 4u + 5u + 12u + 16u); // "smoke"

    File in;
    ASSERT_TRUE(in.OpenForLoad(path.c_str()));
    GFXParticleSystemInstance* back = Instance(nullptr);
    EXPECT_TRUE(back->Load(in));
    // The block holds a name, not the definition. Load finds the definition by that name, so it
    // has to be known to the factory beforehand, as "smoke" is here.
    EXPECT_EQ(back->GetParticleSystem(), smoke);
    EXPECT_EQ(back->GetPosition().y, 2.0f);
    EXPECT_EQ(back->GetRotation().w, 0.8f);
    EXPECT_EQ(back->GetUniformScale(), 1.0f); // factors are not saved

    // A block cut short: refused, nothing read.
    for (u32 keep : {3u, 9u, 20u})
    {
        // The cuts fall in different places: 3 bytes end inside the first word, 9 end after the
        // name's length but before its letters, and 20 end six bytes into the position. The
        // complete block stays in memory, so overwriting the file does no harm.
        File cut;
        ASSERT_TRUE(cut.OpenForSave(path.c_str()));
        cut.WriteBuffer(bytes.data(), 1, keep);
        ASSERT_TRUE(cut.Close());
        File r;
        ASSERT_TRUE(r.OpenForLoad(path.c_str()));
        GFXParticleSystemInstance* c = Instance(nullptr);
        EXPECT_FALSE(c->Load(r)) << keep;
        // The saved x was 1, so 0 shows that a refused block leaves the placement as it was.
        EXPECT_EQ(c->GetPosition().x, 0.0f);
    }
}

// A scene of colliders whose every ray hits a floor; each ray notes whether
// the colliders' lock was held while it was cast.
class ColliderScene : public GFXParticleScene
{
public:
    bool HasColliders() const override { return true; }
    bool LaunchColliderRay(const Vector3&, const Vector3&, f32, Vector3& normal) const override
    {
        ++rays;
        // A successful TryLock means that nobody held the mutex during the ray. It is unlocked
        // again at once, so the probe leaves the lock as it found it.
        if (mutex.TryLock())
        {
            mutex.Unlock();
            ++unheld;
        }
        normal = Vector3(0.0f, 1.0f, 0.0f);
        return true;
    }
    Thread::Mutex* GetColliderMutex() const override { return &mutex; }
    mutable Thread::Mutex mutex;
    // Mutable because the scene's interface is const. Plain ints are enough here: the test passes
    // no updater and reads them after the frame has returned.
    mutable int rays = 0, unheld = 0;
};

TEST_F(GFXParticleSystemTest, ColliderRaysAreCastUnderTheCollidersLock)
{
    GFXParticleSystem* s = System("bounce");
    s->SetParticleMaxCount(3).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(0.0f);
    s->SetParticleLifeTime(1.0f).SetParticleLifeTimeRandom(0.0f).SetSystemUseCollisionsWithColliders(true);
    // With no gravity and no friction, the bounce is the one thing that can change the velocity.
    s->SetParticleGravity(0.0f).SetParticleGravityRandom(0.0f).SetParticleFriction(0.0f);
    GFXParticleSystemInstance* e = Instance(s);
    ColliderScene scene;
    e->RunOneFrame(0.0f, &scene);
    ASSERT_EQ(e->GetParticleCount(), 3u);
    GFXParticle* p = const_cast<GFXParticle*>(e->GetParticles());
    for (u32 i = 0; i < 3; ++i)
        p[i].vVelocity = Vector3(1.0f, -2.0f, 0.0f);
    e->RunOneFrame(0.1f, &scene);
    // One ray per particle, and none from the zero-length frame that built the store.
    EXPECT_EQ(scene.rays, 3);
    EXPECT_EQ(scene.unheld, 0);
    // Released once the pass is over.
    EXPECT_TRUE(scene.mutex.TryLock());
    scene.mutex.Unlock();
    // Each bounce averages the velocity with its reflection off the floor.
    ASSERT_EQ(e->GetParticleCount(), 3u);
    // (1, -2, 0) reflected off a floor with normal (0, 1, 0) is (1, 2, 0), and the mean of the two
    // is (1, 0, 0): the fall is cancelled and the slide is kept.
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(e->GetParticles()[i].vVelocity, Vector3(1.0f, 0.0f, 0.0f));
}

// --- Updater --------------------------------------------------------------------

// Holds the update that asks first about the terrain until released.
class GateScene : public GFXParticleScene
{
public:
    bool HasTerrain() const override
    {
        // The exchange returns false to the first caller alone, so one update waits at the gate
        // and later ones pass. Atomics are needed because the updater's thread and the test's
        // thread both touch these flags.
        if (!entered.exchange(true))
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    mutable std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

TEST_F(GFXParticleSystemTest, UpdaterQueuesAtMost256JobsAndRefusedOnesRetry)
{
    GFXParticleSystem* s = System("async");
    // Terrain collisions make the update ask HasTerrain, which is where the gate can hold it.
    s->SetParticleMaxCount(4).SetSystemUseCollisionsWithTerrain(true);
    std::vector<GFXParticleSystemInstance*> emitters;
    for (int i = 0; i < 300; ++i)
        emitters.push_back(Instance(s));
    GateScene gate;
    std::unique_ptr<GFXParticleSystemUpdater> updater(new GFXParticleSystemUpdater());
    for (auto* e : emitters)
        e->RunOneFrame(0.0f, &gate, updater.get()); // stores built
    emitters[0]->RunOneFrame(0.02f, &gate, updater.get());
    // Waits until the thread is inside the first job. From then on no slot can come free, which
    // makes the counts below exact.
    while (!gate.entered.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (size_t i = 1; i < emitters.size(); ++i)
        emitters[i]->RunOneFrame(0.02f, &gate, updater.get());
    u32 queued = 0, retrying = 0;
    for (auto* e : emitters)
    {
        if (e->GetState() & GFXParticleSystemInstance::kStateUpdatePending)
        {
            ++queued;
            // An accepted job takes the frame's time with it; a refused emitter keeps its 0.02 s,
            // so the time goes into its next attempt instead of being lost.
            EXPECT_EQ(e->GetPendingUpdateTime(), 0.0f);
        }
        else
        {
            ++retrying;
            EXPECT_EQ(e->GetPendingUpdateTime(), 0.02f);
        }
    }
    // The job held at the gate still counts as pending and fills one of the 256 places. Emitters 0
    // to 255 are therefore accepted, and the last 300 - 256 = 44 are refused.
    EXPECT_EQ(queued, 256u);
    EXPECT_EQ(retrying, 44u);
    // The gate has to open before Flush, which waits for the queue to empty; the other way round
    // the test would hang.
    gate.open = true;
    updater->Flush();
    EXPECT_EQ(updater->GetQueuedCount(), 0u);
    // The refused ones go first this time: the ring has room for them.
    for (size_t i = 256; i < emitters.size(); ++i)
    {
        emitters[i]->RunOneFrame(0.02f, &gate, updater.get());
        EXPECT_TRUE(emitters[i]->GetState() & GFXParticleSystemInstance::kStateUpdatePending);
        EXPECT_EQ(emitters[i]->GetPendingUpdateTime(), 0.0f);
    }
    updater->Flush();
    // The emitters are destroyed while the gate and the updater still exist, after Flush has left
    // no job that refers to them.
    instances.clear();
}

TEST_F(GFXParticleSystemTest, UpdaterShutdownEndsWaitsForDroppedJobs)
{
    GFXParticleSystem* s = System("drop");
    s->SetParticleMaxCount(4).SetSystemUseCollisionsWithTerrain(true);
    GFXParticleSystemInstance* running = Instance(s);
    GFXParticleSystemInstance* queued = Instance(s);
    GateScene gate;
    std::unique_ptr<GFXParticleSystemUpdater> updater(new GFXParticleSystemUpdater());
    updater->Flush(); // not running: returns at once
    running->RunOneFrame(0.0f, &gate, updater.get());
    queued->RunOneFrame(0.0f, &gate, updater.get());
    running->RunOneFrame(0.02f, &gate, updater.get());
    while (!gate.entered.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread is held in the first job, so this one stays in the queue and is what the shutdown
    // has to drop.
    queued->RunOneFrame(0.02f, &gate, updater.get());
    ASSERT_TRUE(queued->GetState() & GFXParticleSystemInstance::kStateUpdatePending);
    // The gate is opened from another thread because destroying the updater blocks this one until
    // the held job is finished. The delay gives the shutdown time to begin while that job is still
    // running.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.open = true;
    });
    updater.reset(); // finishes the running job, drops the queued one
    // Joined before the gate goes out of scope, since the thread refers to it.
    opener.join();
    EXPECT_TRUE(running->GetState() & GFXParticleSystemInstance::kStateUpdateDone);
    EXPECT_FALSE(queued->GetState() & GFXParticleSystemInstance::kStateUpdatePending);
    queued->Reinit(); // would wait for ever for the dropped job
    running->Reinit();
    SUCCEED();
}

// --- Isosurface -------------------------------------------------------------------

TEST_F(GFXParticleSystemTest, IsosurfaceOfOneParticleIsASphereOfRadius1054)
{
    GFXParticleSystem* s = System("blob");
    s->SetParticleMaxCount(1).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(0.0f);
    // 0.02 x 255 = 5.1, cut to 5, so the particle lives 5 / 8 of a second: it survives the 0.01 s
    // frame and is gone well within the frames at the end.
    s->SetParticleInitialSpeed(0.0f).SetParticleScaleRandom(0.0f).SetParticleLifeTime(0.02f); // 5 eighths
    s->SetParticleLifeTimeRandom(0.0f).SetSystemGenerateIsosurface(true).SetSystemUseSynchronousUpdate(true);
    s->SetParticleSize0(1.0f).SetParticleSize1(1.0f).SetParticleSize2(1.0f).SetParticleSize3(1.0f);
    s->SetParticleColor0(0xffffffffu).SetParticleColor1(0xffffffffu).SetParticleColor2(0xffffffffu);
    s->SetParticleColor3(0xffffffffu);
    GFXParticleSystemInstance* e = Instance(s);
    e->SetPosition(Vector3(2.0f, -1.0f, 0.5f));
    e->RunOneFrame(0.0f, nullptr);
    e->RunOneFrame(0.01f, nullptr);
    ASSERT_EQ(e->GetParticleCount(), 1u);
    const Array<Vector3, 0>& v = e->GetIsosurfaceVertices();
    ASSERT_GT(v.GetCount(), 0u);
    ASSERT_EQ(v.GetCount() % 6, 0u); // whole triangles of position, normal pairs
    // The width of a grid cell: a cube reaching 1.1111112 to either side of the particle, cut into
    // 32, gives about 0.069. It serves as the tolerance, as the surface is built from points on
    // cell edges.
    const f32 step = 2.0f * 1.1111112f / 32.0f;
    const Vector3 centre(2.0f, -1.0f, 0.5f);
    // The grid point on the particle itself gets nothing from it (closer
    // than 0.001): a small pocket around the centre, within a grid step.
    u32 onSphere = 0;
    for (u32 i = 0; i < v.GetCount(); i += 2)
    {
        const f32 r = (v[i] - centre).Length();
        if (r < step)
            continue;
        ++onSphere;
        EXPECT_NEAR(r, 1.054f, step) << i;
        // Entries alternate between position and normal, so v[i + 1] belongs to v[i]; a positive
        // dot product means that it points outwards.
        EXPECT_GT(v[i + 1].Dot(v[i] - centre), 0.0f) << i; // normals point away
    }
    // Makes sure that the loop checked a real surface and did not skip nearly everything as part
    // of the pocket.
    EXPECT_GT(onSphere, 300u);
    // Checked just when there is a buffer. A vertex is a position and a normal, two array entries,
    // hence the half.
    if (GFXVertexBuffer* vb = e->GetIsosurfaceVB())
    {
        EXPECT_EQ(vb->GetUsedVertexCount(), v.GetCount() / 2);
    }

    // Alpha 0 adds nothing; once the particle has died the surface goes.
    s->SetParticleColor0(0xffffff00u).SetParticleColor1(0xffffff00u);
    e->Reinit();
    e->RunOneFrame(0.01f, nullptr);
    // The particle is alive in this frame, so the empty surface comes from its zero alpha and not
    // from its death.
    EXPECT_EQ(e->GetIsosurfaceVertices().GetCount(), 0u);
    for (int i = 0; i < 10; ++i)
        e->RunOneFrame(0.5f, nullptr);
    EXPECT_EQ(e->GetParticleCount(), 0u);
    if (GFXVertexBuffer* vb = e->GetIsosurfaceVB())
    {
        // The buffer may stay allocated, but its used count must fall to 0, or the last surface
        // would go on being drawn.
        EXPECT_EQ(vb->GetUsedVertexCount(), 0u);
    }
}

} // namespace
