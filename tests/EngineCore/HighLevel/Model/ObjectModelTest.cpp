// Object models: model files written and read back through the factory,
// objects made from models, older and broken files.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"
#include "Support/MemoryFile.h"
#include "Support/XMLChain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

using namespace Halvane::EngineCore;
using QovTest::HasWarning;

namespace {

class ObjectModelTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        models = Kernel::GetInstance()->GetObjectModelFactory();
        objects = Kernel::GetInstance()->GetObjectFactory();
        MakeFolder("Models");
    }
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(home + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Write(const std::string& relative, const std::string& bytes)
    {
        std::ofstream(home + relative, std::ios::binary) << bytes;
    }
    // A model file: header, words, the older fields, then a default object
    // record that names modelName.
    static std::string ModelFile(const char* magic, u8 version, const char* modelName)
    {
        QovTest::MemoryFile m;
        File& f = m.file;
        f << String(magic) << (u32)0 << version << (u8)0 << (u16)0 << (u32)7 << (u32)9;
        if (version <= 3)
            f << String("discarded");
        if (version <= 4)
            f << Vector3(1, 2, 3) << 4.0f;
        f.BeginWriteSection();
        f << (u32)Object::kTypeSensor << (u8)42 << (u8)0 << (u16)0 << (u32)0 << (u32)Object::kFlagVisible;
        f << 1.0f << 2.0f << 3.0f << 0.5f << (u32)0x1F0000 << Vector3(0, 0, 0) << Quaternion(0, 0, 0, 1)
          << Vector3(1, 1, 1) << Vector3(0, 0, 0) << String(modelName);
        f.BeginWriteSection();
        f.EndWriteSection();
        f.BeginWriteSection();
        f << (u32)1 << (u8)0 << (u8)6 << (u8)2 << (u8)1 << Vector3(0, 0, 0) << Vector3(0, 0, 0) << 2.0f;
        f.EndWriteSection();
        f.EndWriteSection();
        return m.Bytes();
    }

    ObjectModelFactory* models = nullptr;
    ObjectFactory* objects = nullptr;
};

TEST_F(ObjectModelTest, SavedModelLoadsOnceAndMakesObjects)
{
    ObjectModel* model = models->CreateObjectModel(Object::kTypeSensor);
    ASSERT_NE(model, nullptr);
    model->SetName(String("Tree"));
    model->SetWord(0, 11);
    Object* source = objects->CreateObject(Object::kTypeSensor, 0);
    u32 index = 0;
    source->GetSensorAttributes()->CreateSensor(index);
    source->GetSensorAttributes()->SetSensorIDAt(index, 4);
    source->GetTransform().SetTranslation(Vector3(5, 5, 5), Transform::kParentSpace);
    ASSERT_TRUE(model->UpdateDefaultObject(source));
    source->Release();
    ASSERT_TRUE(model->SaveToDisk());
    // The default object's model link is not stored, and stays in place.
    EXPECT_EQ(model->GetDefaultObject()->GetModel(), model);
    model->Release();
    EXPECT_EQ(models->SearchObjectModel(String("Tree")), nullptr);

    const std::string bytes = Read("Models/Tree.mdo");
    ASSERT_GE(bytes.size(), 15u);
    EXPECT_EQ(bytes.substr(0, 7), std::string("\3\0\0\0NcX", 7));
    EXPECT_EQ((u8)bytes[11], 5); // version

    ObjectModel* loaded = models->GetObjectModel(String("Tree"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(models->GetObjectModel(String("Tree")), loaded); // found, not read again
    EXPECT_EQ(loaded->GetRefCount(), 2u);
    loaded->Release();
    EXPECT_EQ(loaded->GetWord(0), 11u);
    Object* fromModel = objects->CreateObject(loaded, 0);
    ASSERT_NE(fromModel, nullptr);
    EXPECT_EQ(fromModel->GetModel(), loaded);
    EXPECT_EQ(loaded->GetRefCount(), 2u);
    ASSERT_NE(fromModel->GetSensorAttributes(), nullptr);
    EXPECT_EQ(fromModel->GetSensorAttributes()->GetSensorAt(0).iID, 4);
    // The default object sits at the origin.
    EXPECT_EQ(fromModel->GetTransform().GetTranslation(Transform::kParentSpace).x, 0.0f);
    fromModel->Release();
    EXPECT_EQ(loaded->GetRefCount(), 1u);
    loaded->Release();
    EXPECT_EQ(models->GetObjectModelCount(), 0u);
}

// A default object holding an AI value that cannot be written (an XML tree
// of 70,000 nested elements: its indentation alone passes what a text can
// hold), in its own AI instance or in that of a child of its group: the
// save answers false, says so, and the earlier file keeps its bytes.
TEST_F(ObjectModelTest, AnAIValueTooLargeToWriteFailsTheSaveAndKeepsTheEarlierFile)
{
    AIModel* ai = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypeAIModel, String("Keeper")));
    ASSERT_NE(ai, nullptr);
    ASSERT_TRUE(ai->AddVariable(String("v")));
    AIVariable deep;
    deep.SetType(AIVariable::kTypeXML);
    ASSERT_NE(QovTest::AppendChain(deep.GetXMLObjectValue()->RootElement()), nullptr);

    ObjectModel* model = models->CreateObjectModel(Object::kTypeGroup);
    ASSERT_NE(model, nullptr);
    model->SetName(String("Keep"));
    ASSERT_TRUE(model->SaveToDisk());
    const std::string earlier = Read("Models/Keep.mdo");
    ASSERT_FALSE(earlier.empty());
    for (const bool inChild : {false, true})
    {
        Object* holder = objects->CreateObject(Object::kTypeGroup, 0);
        ASSERT_TRUE(holder->CreateAIController());
        holder->GetAIController()->AddAIInstance(ai)->GetInitialValues().Add(String("v"), deep);
        Object* source = holder;
        if (inChild)
        {
            source = objects->CreateObject(Object::kTypeGroup, 0);
            ASSERT_TRUE(source->GetGroupAttributes()->AddSubObject(holder, false));
        }
        ASSERT_TRUE(model->UpdateDefaultObject(source));
        QovTest::gWarnings.clear();
        EXPECT_FALSE(model->SaveToDisk()) << inChild;
        EXPECT_TRUE(HasWarning("Could not write XML document : more than 4294967294 bytes of text or no memory"))
            << inChild;
        EXPECT_EQ(Read("Models/Keep.mdo"), earlier) << inChild;
        if (inChild)
            source->Release();
        holder->Release();
    }
    model->Release();
    ai->Release();
}

TEST_F(ObjectModelTest, AModelWithoutItsDefaultObjectWritesItsEmptyRecordAndAnswersFalse)
{
    ObjectModel model;
    model.SetName(String("Empty"));
    Write("Models/Empty.mdo", "EARLIER");
    QovTest::gWarnings.clear();
    EXPECT_FALSE(model.SaveToDisk());
    EXPECT_TRUE(HasWarning("Trying to save model 'Empty' without default object"));
    // The header, the two words, and an empty default object section.
    QovTest::MemoryFile m;
    m.file << String(Resource::GetHeaderTag(model.GetHeaderKind())) << (u32)0 << ObjectModel::kFileVersion << (u8)0
           << (u16)0 << (u32)0 << (u32)0;
    m.file.BeginWriteSection();
    m.file.EndWriteSection();
    EXPECT_EQ(Read("Models/Empty.mdo"), m.Bytes());
}

TEST_F(ObjectModelTest, OlderAndBrokenFiles)
{
    struct Row
    {
        const char* what;
        std::string bytes;
        const char* warning; // null: loads
        u32 sensorID;
    };
    const Row rows[] = {
        {"version 5", ModelFile("NcX", 5, ""), nullptr, 6},
        {"version 4 with its vector", ModelFile("NcP", 4, ""), nullptr, 6},
        {"version 3 with its string", ModelFile("NcI", 3, ""), nullptr, 6},
        {"version 0", ModelFile("NcX", 0, ""), "Trying to load a model with an unknown file version number", 0},
        {"bad magic", ModelFile("XYZ", 5, ""), "Trying to load a model file with a bad magic number", 0},
        // Read on past the end: the first size trusted, the default
        // object's section, is missing.
        {"header cut short", ModelFile("NcX", 5, "").substr(0, 9), "Object record truncated: a section header is missing",
         0},
    };
    int n = 0;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        QovTest::gWarnings.clear();
        const std::string name = "M" + std::to_string(n++);
        Write("Models/" + name + ".mdo", r.bytes);
        ObjectModel* m = models->GetObjectModel(String(name.c_str()));
        // A file that opens gives a registered model, even when it fails.
        ASSERT_NE(m, nullptr);
        if (r.warning)
        {
            EXPECT_TRUE(HasWarning(r.warning));
            EXPECT_EQ(m->GetDefaultObject()->GetTypeMask(), 0u);
        }
        else
        {
            ASSERT_NE(m->GetDefaultObject()->GetSensorAttributes(), nullptr);
            EXPECT_EQ(m->GetDefaultObject()->GetSensorAttributes()->GetSensorAt(0).iID, r.sensorID);
            EXPECT_EQ(m->GetWord(1), 9u);
        }
        m->Release();
    }
    EXPECT_EQ(models->GetObjectModel(String("Missing")), nullptr);
    EXPECT_TRUE(HasWarning("Cannot load object model 'Missing'"));
}

// A version 2 file is brought to the current form in the file it was read
// from (under its folder's "Models/", with its magic), by the player as by
// the editor; a version 3 file is left as it is.
TEST_F(ObjectModelTest, VersionTwoIsWrittenBackWhereItWasRead)
{
    struct Row
    {
        Kernel::Mode mode;
        const char* name;
        const char* file; // where it is read from
        u8 version;
        bool rewritten;
    };
    const Row rows[] = {
        {Kernel::kModePlayer, "Old", "Models/Old.mdo", 2, true},
        {Kernel::kModePlayer, "levels/old", "levels/Models/old.mdo", 2, true},
        {Kernel::kModeEditor, "Old", "Models/Old.mdo", 2, true},
        {Kernel::kModeEditor, "levels/old", "levels/Models/old.mdo", 2, true},
        {Kernel::kModePlayer, "Old", "Models/Old.mdo", 3, false},
    };
    MakeFolder("levels/Models");
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::string(r.name) + (r.mode == Kernel::kModeEditor ? " editor" : " player"));
        Kernel* k = Kernel::GetInstance();
        k->Shutdown();
        ASSERT_TRUE(k->Init(r.mode));
        k->SetHomeDirectory(String(home.c_str()));
        models = k->GetObjectModelFactory();
        const std::string old = ModelFile("NcI", r.version, "");
        Write(r.file, old);
        ObjectModel* m = models->GetObjectModel(String(r.name));
        ASSERT_NE(m, nullptr);
        const std::string bytes = Read(r.file);
        if (r.rewritten)
        {
            ASSERT_GE(bytes.size(), 12u);
            EXPECT_EQ(bytes.substr(4, 3), "NcI");
            EXPECT_EQ((u8)bytes[11], 5);
        }
        else
            EXPECT_EQ(bytes, old);
        // Nothing is written anywhere else (the "Models/" path of the full name).
        EXPECT_EQ(Read("Models/levels/old.mdo"), "");
        m->Release();
        std::remove((home + r.file).c_str());
    }
}

TEST_F(ObjectModelTest, NamesInsideAModelResolveUnderItsFolder)
{
    MakeFolder("levels/Models");
    Write("levels/Models/tree.mdo", ModelFile("NcX", 5, "bush"));
    ObjectModel* tree = models->GetObjectModel(String("levels/tree"));
    ASSERT_NE(tree, nullptr);
    // The record's model name was looked up under the model's folder (the
    // default object then links back to its own model).
    EXPECT_TRUE(HasWarning("Cannot load object model 'levels/bush'"));
    EXPECT_EQ(tree->GetDefaultObject()->GetModel(), tree);
    EXPECT_EQ(Kernel::GetInstance()->GetPackName(), String(""));
    tree->Release();
    EXPECT_EQ(models->GetObjectModelCount(), 0u);
}

} // namespace
