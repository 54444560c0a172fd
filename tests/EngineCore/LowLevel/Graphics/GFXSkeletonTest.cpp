// Skeletons: built in code, saved and read back; hand-made version 1 and 3
// files; the hierarchy's absolute values; damaged files loading what they
// hold; parent cycles and the joint limit.
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "PoseExpectations.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

using QovTest::AxisAngle;
using QovTest::ExpectNear;
using QovTest::ExpectSameRotation;

// Owns the skeletons the tests create. Each one goes into held when it is made, so a test uses
// plain pointers, never calls Release itself, and can stop early on a failed ASSERT without
// leaking.
class GFXSkeletonTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        // Our references go before the base class takes the kernel down, so that no skeleton
        // outlives it.
        for (GFXSkeleton* s : held)
            s->Release();
        KernelFixture::TearDown();
    }
    // Hands back a pointer that the fixture owns. The name also picks the file: Load and Save use
    // Resources/Skeletons/<name>.ske. Two skeletons given the same name are separate objects
    // sharing one file, which is how the round trip below compares what was saved with what was
    // read.
    GFXSkeleton* NewSkeleton(const char* name)
    {
        GFXSkeleton* s = nullptr;
        EXPECT_TRUE(GFXSkeleton::Create(s));
        s->SetName(String(name));
        held.push_back(s);
        return s;
    }
    // A skeleton file: the resource header with version, then body.
    void WriteSkeletonFile(const char* name, u8 version, const std::function<void(File&)>& body)
    {
        MakeFolder("Resources/Skeletons");
        File f;
        ASSERT_TRUE(f.OpenForSave((home + "Resources/Skeletons/" + name + ".ske").c_str()));
        // The header takes 8 bytes: a four-byte length, the three characters, then the version at
        // offset 7. The body callback writes the rest, starting with the skeleton word and the
        // joint count.
        f << String("NcX") << version;
        body(f);
        ASSERT_TRUE(f.Close());
    }
    std::vector<GFXSkeleton*> held;
};

// One current-layout joint section.
void WriteJoint(File& f, const char* name, const Vector3& t, const Quaternion& r, const char* parent)
{
    // The section calls bracket the fields so that a size word precedes them. The key is the
    // CRC-32 of the name, the same value a lookup by name arrives at, and the parent is stored as
    // a key too. A null parent becomes kNoParent.
    f.BeginWriteSection();
    f << Crc32::Compute(name) << t << r << Quaternion() << Vector3(1, 1, 1)
      << (parent ? Crc32::Compute(parent) : GFXSkeleton::kNoParent) << String(name);
    f.EndWriteSection();
}

TEST_F(GFXSkeletonTest, BuiltInCodeSavedAndReadBackEqual)
{
    GFXSkeleton* s = NewSkeleton("built");
    s->SetSkeletonWord(0xA5A5F00D);
    const char* names[] = {"root", "spine", "head", "arm"};
    for (const char* n : names)
        ASSERT_TRUE(s->AddEmptyJoint(String(n)));
    EXPECT_FALSE(s->AddEmptyJoint(String("spine"))); // same key
    for (u32 i = 0; i < s->GetJointCount(); ++i)
    {
        // Every joint gets values of its own, so a mixed-up order or field would show: joint 2 has
        // translation (2, 4, -1), 20 degrees about Y and 10 about X. The scale of 2 is there to
        // prove that loading drops it.
        GFXSkeleton::Joint& j = s->GetJointAt(i);
        j.vTranslation = Vector3((float)i, 2.0f * i, -1.0f);
        j.qRotation = AxisAngle(Vector3(0, 1, 0), 10.0f * i);
        j.qOrientation = AxisAngle(Vector3(1, 0, 0), 5.0f * i);
        j.vScale = Vector3(2, 2, 2);
        // Links the joints into one chain: root, spine, head, arm.
        j.iParentKey = i == 0 ? GFXSkeleton::kNoParent : s->GetJointKeyAt(i - 1);
    }
    MakeFolder("Resources/Skeletons");
    ASSERT_TRUE(s->Save());

    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Skeletons/built.ske", bytes));
    // Guards the index below, and more than 8 bytes means that something follows the header.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ((u8)bytes[7], 3); // "NcX" record, then the version

    GFXSkeleton* back = NewSkeleton("built");
    ASSERT_TRUE(back->Load());
    EXPECT_FALSE(back->HasBeenModified());
    EXPECT_EQ(back->GetSkeletonWord(), 0xA5A5F00Du);
    ASSERT_EQ(back->GetJointCount(), 4u);
    for (u32 i = 0; i < 4; ++i)
    {
        const GFXSkeleton::Joint& a = s->GetJointAt(i);
        const GFXSkeleton::Joint& b = back->GetJointAt(i);
        // Compared index by index, so the file must also preserve the order of the joints.
        EXPECT_EQ(back->GetJointKeyAt(i), s->GetJointKeyAt(i));
        EXPECT_EQ(b.sName, a.sName);
        EXPECT_EQ(b.vTranslation, a.vTranslation);
        EXPECT_EQ(b.qRotation, a.qRotation);
        EXPECT_EQ(b.qOrientation, a.qOrientation);
        EXPECT_EQ(b.iParentKey, a.iParentKey);
        EXPECT_EQ(b.vScale, Vector3(1, 1, 1)); // the stored 2 is not kept
        // 99 is no index in a skeleton of four joints, so a lookup that returned true without
        // setting it would be caught.
        u8 index = 99;
        ASSERT_TRUE(back->GetJointIndex(a.sName, index));
        EXPECT_EQ(index, i);
    }
    // Saved again, the scale stays 1.
    ASSERT_TRUE(back->Save());
    GFXSkeleton* again = NewSkeleton("built");
    ASSERT_TRUE(again->Load());
    EXPECT_EQ(again->GetJointAt(2).vScale, Vector3(1, 1, 1));
    // A failed lookup must leave the caller's variable alone.
    u8 untouched = 42;
    EXPECT_FALSE(again->GetJointIndex(String("tail"), untouched));
    EXPECT_EQ(untouched, 42);
}

TEST_F(GFXSkeletonTest, Version1FileKeysNamesAndHierarchy)
{
    // Parent rotated 90 degrees about Z; the child hangs at (1, 0, 0) from it.
    const Quaternion quarter = AxisAngle(Vector3(0, 0, 1), 90.0f);
    WriteSkeletonFile("old", 1, [&](File& f) {
        // Version 1 sections hold no keys: the joint's name comes first and its parent's name
        // last, both as strings, and the loader has to turn them into keys.
        f << (u32)7 << (u32)3;
        f.BeginWriteSection();
        f << String("parent") << Vector3(0, 5, 0) << quarter << Quaternion() << Vector3(2, 2, 2) << String("");
        f.EndWriteSection();
        f.BeginWriteSection();
        // The parent's quarter turn takes (1, 0, 0) to (0, -1, 0); adding the parent's (0, 5, 0)
        // gives the (0, 4, 0) expected below.
        f << String("child") << Vector3(1, 0, 0) << Quaternion() << Quaternion() << Vector3(1, 1, 1)
          << String("parent");
        f.EndWriteSection();
        f.BeginWriteSection();
        // No joint is called "missing", so this one has to be placed as a root, at its own
        // translation.
        f << String("orphan") << Vector3(3, 0, 0) << Quaternion() << Quaternion() << Vector3(1, 1, 1)
          << String("missing");
        f.EndWriteSection();
    });
    GFXSkeleton* s = NewSkeleton("old");
    ASSERT_TRUE(s->Load());
    ASSERT_EQ(s->GetJointCount(), 3u);
    u8 p = 0, c = 0, o = 0;
    // Finding joints by name works even though the loaded sName is empty, because the lookup goes
    // by the key computed from the name.
    ASSERT_TRUE(s->GetJointIndex(String("parent"), p));
    ASSERT_TRUE(s->GetJointIndex(String("child"), c));
    ASSERT_TRUE(s->GetJointIndex(String("orphan"), o));
    const GFXSkeleton::Joint& parent = s->GetJointAt(p);
    const GFXSkeleton::Joint& child = s->GetJointAt(c);
    EXPECT_TRUE(parent.sName.IsEmpty()); // old files carry no names
    EXPECT_EQ(parent.iParentKey, 0u);    // CRC-32 of no characters: no such joint, a root
    EXPECT_EQ(parent.vScale, Vector3(1, 1, 1));
    ExpectNear(parent.vAbsoluteTranslation, Vector3(0, 5, 0), "root keeps its translation");
    // The child: its translation turned by the parent (conj(q) v q), plus
    // the parent's translation; rotation child (x) parent.
    ExpectNear(child.vAbsoluteTranslation, Vector3(0, 4, 0), "child");
    // The child's own rotation is the identity, so the product is just the parent's quarter turn.
    ExpectSameRotation(child.qAbsoluteRotation, quarter, "child rotation");
    ExpectNear(s->GetJointAt(o).vAbsoluteTranslation, Vector3(3, 0, 0), "unknown parent is a root");
}

TEST_F(GFXSkeletonTest, DuplicateKeysKeepTheFirstJoint)
{
    WriteSkeletonFile("dup", 3, [](File& f) {
        // The count of 2 is honest. Both sections are read, and the second is dropped for its
        // repeated key without failing the load.
        f << (u32)0 << (u32)2;
        WriteJoint(f, "a", Vector3(1, 0, 0), Quaternion(), nullptr);
        WriteJoint(f, "a", Vector3(2, 0, 0), Quaternion(), nullptr);
    });
    GFXSkeleton* s = NewSkeleton("dup");
    ASSERT_TRUE(s->Load());
    ASSERT_EQ(s->GetJointCount(), 1u);
    EXPECT_EQ(s->GetJointAt(0).vTranslation, Vector3(1, 0, 0));
}

TEST_F(GFXSkeletonTest, DamagedFilesLoadWhatTheyHold)
{
    // Only the header can refuse a file. Counts are read as far as the bytes
    // left hold a section's size word; fields a section or the file lacks
    // read as the stream gives them.
    WriteSkeletonFile("bad", 3, [](File& f) {
        f << (u32)1 << (u32)1;
        WriteJoint(f, "kept", Vector3(1, 2, 3), Quaternion(), nullptr);
    });
    // This one object loads every case below, so each joint count also proves that a successful
    // load replaces the earlier joints.
    GFXSkeleton* s = NewSkeleton("bad");
    ASSERT_TRUE(s->Load());

    struct Case
    {
        const char* what;
        std::function<void(File&)> body;
        std::vector<const char*> joints; // names; null: the key 1 of a hand-made section
    } cases[] = {
        {"a parent cycle",
         [](File& f) {
             // a hangs from b, b from c and c from a. The load computes absolute values, so it has
             // to come to an end without ever meeting a root.
             f << (u32)0 << (u32)3;
             WriteJoint(f, "a", Vector3(), Quaternion(), "b");
             WriteJoint(f, "b", Vector3(), Quaternion(), "c");
             WriteJoint(f, "c", Vector3(), Quaternion(), "a");
         },
         {"a", "b", "c"}},
        {"its own parent",
         [](File& f) {
             f << (u32)0 << (u32)1;
             WriteJoint(f, "self", Vector3(), Quaternion(), "self");
         },
         {"self"}},
        {"a count beyond the data",
         [](File& f) {
             f << (u32)0 << (u32)200;
             WriteJoint(f, "first", Vector3(), Quaternion(), nullptr);
         },
         {"first"}},
        {"no joint after a count", [](File& f) { f << (u32)0 << (u32)200; }, {}},
        {"a section past the end", [](File& f) { f << (u32)0 << (u32)1 << (u32)0x7FFFFFF0 << (u32)1; }, {nullptr}},
        {"a short section", [](File& f) { f << (u32)0 << (u32)1 << (u32)8 << (u32)1 << 1.0f; }, {nullptr}},
        {"a name longer than its section",
         [](File& f) {
             f << (u32)0 << (u32)1;
             f.BeginWriteSection();
             // The last word stands where the name's length belongs and claims far more characters
             // than the section holds. The fields before it still make a joint.
             f << (u32)1 << Vector3() << Quaternion() << Quaternion() << Vector3(1, 1, 1) << GFXSkeleton::kNoParent
               << (u32)0xFFFFFF00;
             f.EndWriteSection();
         },
         {nullptr}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Overwrites the file that s is named after, so the next Load reads this case.
        WriteSkeletonFile("bad", 3, c.body);
        ASSERT_TRUE(s->Load());
        ASSERT_EQ(s->GetJointCount(), (u32)c.joints.size());
        for (const char* name : c.joints)
        {
            u8 index = 0;
            if (name)
                EXPECT_TRUE(s->GetJointIndex(String(name), index)) << name;
            else
                EXPECT_TRUE(s->GetJointIndexByKey(1, index));
        }
    }
    // A file that cannot be opened keeps the joints.
    WriteSkeletonFile("bad", 3, [](File& f) {
        f << (u32)1 << (u32)1;
        WriteJoint(f, "kept", Vector3(1, 2, 3), Quaternion(), nullptr);
    });
    ASSERT_TRUE(s->Load());
    // Load looks for the file by the current name, and no missing.ske was written, so it fails at
    // opening, before the joints are touched.
    s->SetName(String("missing"));
    EXPECT_FALSE(s->Load());
    ASSERT_EQ(s->GetJointCount(), 1u);
    EXPECT_EQ(s->GetJointAt(0).vTranslation, Vector3(1, 2, 3));
}

TEST_F(GFXSkeletonTest, JointsPastTheByteRangeAreLeftOutOfALoad)
{
    // 257 joints, the last two children of the first; a repeat of the first
    // key among the extra ones is still a repeat, not one left out.
    WriteSkeletonFile("big", 3, [](File& f) {
        // 258 sections: j0 to j256, then j0 once more.
        f << (u32)7 << (u32)258;
        for (u32 i = 0; i < 257; ++i)
            WriteJoint(f, ("j" + std::to_string(i)).c_str(), Vector3((f32)i, 0, 0), Quaternion(),
                       i >= 255 ? "j0" : nullptr);
        // Its translation differs from the first j0's (0, 0, 0), so the last loop would notice if
        // the repeat had replaced it.
        WriteJoint(f, "j0", Vector3(9, 9, 9), Quaternion(), nullptr);
    });
    GFXSkeleton* s = NewSkeleton("big");
    // The warning list is global; clearing it limits the check below to this load.
    QovTest::gWarnings.clear();
    ASSERT_TRUE(s->Load());
    // Indices are bytes and the limit is 255 joints, so j0 to j254 stay while j255 and j256 are
    // left out. The load still succeeds and gives no warning.
    EXPECT_EQ(s->GetJointCount(), 255u);
    EXPECT_EQ(s->GetSkeletonWord(), 7u);
    EXPECT_TRUE(QovTest::gWarnings.empty());
    for (u32 i = 0; i < 257; ++i)
    {
        u8 index = 0;
        const bool found = s->GetJointIndex(String(("j" + std::to_string(i)).c_str()), index);
        EXPECT_EQ(found, i < 255) << i;
        if (found)
            EXPECT_EQ(s->GetJointAt(index).vTranslation, Vector3((f32)i, 0, 0)) << i;
    }
}

TEST_F(GFXSkeletonTest, JointLimitAndCyclesBuiltInCode)
{
    GFXSkeleton* s = NewSkeleton("full");
    for (u32 i = 0; i < GFXSkeleton::kMaxJoints; ++i)
        ASSERT_TRUE(s->AddEmptyJoint(String(("j" + std::to_string(i)).c_str())));
    // Adding in code reports the limit by returning false, whereas a load skips the extra joints
    // and succeeds.
    EXPECT_FALSE(s->AddEmptyJoint(String("one too many")));
    EXPECT_EQ(s->GetJointCount(), 255u);

    // A cycle made by hand: the absolute values are still computed, in
    // bounded time.
    GFXSkeleton* c = NewSkeleton("cycle");
    ASSERT_TRUE(c->AddEmptyJoint(String("a")));
    ASSERT_TRUE(c->AddEmptyJoint(String("b")));
    c->GetJointAt(0).iParentKey = c->GetJointKeyAt(1);
    c->GetJointAt(1).iParentKey = c->GetJointKeyAt(0);
    c->GetJointAt(0).vTranslation = Vector3(1, 0, 0);
    // Load does this by itself; joints edited in code need the call before their absolute values
    // can be read.
    c->ComputeAbsoluteValues();
    // A cycle has no correct position to compare with, so the test asks only that the call returns
    // and leaves a finite number.
    EXPECT_TRUE(std::isfinite(c->GetJointAt(0).vAbsoluteTranslation.x));
}

} // namespace
