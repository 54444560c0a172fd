// The object record: the stored form of one object with its controllers and
// attribute blocks. Written at the current version; every older version is
// read back through the gates below. Each controller and block keeps its data
// in a nested section, so a reader can skip what it cannot read.
#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Records up to version 7 hold a type code instead of type bits.
u32 LegacyTypeBits(u32 code)
{
    switch (code)
    {
    case 1: return Object::kTypeCamera;
    case 2: return Object::kTypeShape;
    case 3: return Object::kTypeGroup;
    case 4: return Object::kTypeDummy;
    case 5: return Object::kTypeLight;
    case 6: return Object::kTypeSfx;
    case 7: return Object::kTypeSensor;
    default: return code;
    }
}

// Skips one nested section (a controller whose data this runtime does not
// keep, or one that could not be created).
void SkipSection(File& file)
{
    if (ObjectRecordIO::BeginReadSection(file))
        file.EndReadSection();
}

void WriteEmptySection(File& file)
{
    file.BeginWriteSection();
    file.EndWriteSection();
}

} // namespace

bool Object::Save(File& file)
{
    CheckIntegrity(true);
    // The controller bits say which sections follow: a bit without its
    // controller is not written. Nor is a controller that loading drops again
    // (an AI controller without an instance, an animation or sound controller
    // without its bank, as an animation section that could not be read or a
    // script row whose model or bank was not found leaves one): written, the
    // record read back lost it and saved different bytes, so a scene saved,
    // loaded and saved again was not the same scene. Only those bits are
    // left out of the flags word; every other bit is stored as held.
    u32 flags = m_iFlags;
    if (!m_pAIController || m_pAIController->GetAIInstanceCount() == 0)
        flags &= ~(u32)kFlagAIController;
    if (!m_pAnimController || !m_pAnimController->GetAnimBank())
        flags &= ~(u32)kFlagAnimController;
    if (!m_pNAVController)
        flags &= ~(u32)kFlagNavController;
    if (!m_pDYNController)
        flags &= ~(u32)kFlagDynamicsController;
    if (!m_pSoundController || !m_pSoundController->GetSoundBank())
        flags &= ~(u32)kFlagSoundController;

    file << m_iTypeMask << kRecordVersion << (u8)0 << (u16)0;
    file << m_iID << flags;
    file << m_fActivationDistance << m_fClippingInDistance << m_fClippingOutDistance << m_fClippingFadeTime;
    file << m_oTransform.GetFlags();
    file << m_oTransform.GetTranslation(Transform::kParentSpace);
    file << m_oTransform.GetRotation(Transform::kParentSpace);
    file << m_oTransform.GetScale();
    file << m_oTransform.GetShear();
    file << (m_pModel ? m_pModel->GetName() : String());
    // The edition data's body in editor mode; an empty section otherwise.
    file.BeginWriteSection();
    if (m_pEditionData)
        m_pEditionData->Save(file);
    file.EndWriteSection();

    // A record missing an AI value or a child is not written on: its file
    // would store the object without them.
    if ((flags & kFlagAIController) && !m_pAIController->Save(file))
        return false;
    if (flags & kFlagAnimController)
        m_pAnimController->Save(file);
    // The navigation controller stores nothing: its section is empty.
    if (flags & kFlagNavController)
        WriteEmptySection(file);
    if (flags & kFlagDynamicsController)
        m_pDYNController->Save(file);
    if (flags & kFlagSoundController)
        m_pSoundController->Save(file);

    for (u32 i = 0; i < kAttributeCount; ++i)
        if (m_apAttributes[i] && !m_apAttributes[i]->Save(file) && (1u << i) == kTypeGroup)
            return false;
    return true;
}

bool Object::LoadHeader(File& file, FileHeader& header)
{
    // A record cut short reads on as the file gives its bytes: nothing read
    // past the end is trusted as a count or a size.
    file >> header.iType >> header.iVersion >> header.iReserved >> header.iReserved2;
    if (header.iVersion <= 7)
        header.iType = LegacyTypeBits(header.iType);
    return true;
}

bool Object::Load(File& file)
{
    FileHeader header;
    if (!LoadHeader(file, header))
        return false;
    DestroyAttributes(kTypeAll);
    CreateAttributes(header.iType);
    return Load(file, header.iVersion);
}

bool Object::Load(File& file, u8 version)
{
    DestroyAIController();
    DestroyAnimController();
    DestroyNAVController();
    DestroyDYNController();
    DestroySoundController();

    u32 flags = 0;
    file >> m_iID >> flags;
    // The controller bits are set again as their controllers are made. The
    // has-parent bit follows the object's own parent link: a stored bit
    // without a parent would send the visibility walk up a null parent.
    m_iFlags = flags & ~(u32)(kFlagAIController | kFlagAnimController | kFlagNavController | kFlagDynamicsController |
                              kFlagSoundController | kFlagHasParent);
    if (m_pParent)
        m_iFlags |= kFlagHasParent;
    NoteStepWork();

    if (version <= 16)
    {
        String discarded;
        file >> discarded;
    }
    if (version == 21)
        file >> m_fActivationDistance;
    else if (version >= 22 && version <= 25)
    {
        file >> m_fActivationDistance >> m_fClippingInDistance;
        m_fClippingOutDistance = m_fClippingInDistance + 5.0f;
    }
    else if (version >= 26)
    {
        file >> m_fActivationDistance >> m_fClippingInDistance >> m_fClippingOutDistance >> m_fClippingFadeTime;
        if (m_fClippingInDistance > m_fClippingOutDistance)
            m_fClippingOutDistance = m_fClippingInDistance + 5.0f;
    }
    if (version >= 10)
    {
        u32 transformFlags = 0;
        file >> transformFlags;
        transformFlags &= ~(u32)(Transform::kFlagHasParent | Transform::kFlagChanged);
        if (version <= 19)
        {
            const u32 rotationOnPosition = Transform::kFlagInheritRotationOnPosition;
            const u32 scaleOnPosition = Transform::kFlagInheritScaleOnPosition;
            transformFlags &= ~(rotationOnPosition | scaleOnPosition);
            if (transformFlags & Transform::kFlagInheritRotation)
                transformFlags |= rotationOnPosition;
            if (transformFlags & Transform::kFlagInheritScale)
                transformFlags |= scaleOnPosition;
        }
        // The parent link is the group's business, not the record's: an
        // object read again while it has a parent keeps the bit, or its
        // parent-space placement would be taken as a global one.
        transformFlags |= m_oTransform.GetFlags() & Transform::kFlagHasParent;
        m_oTransform.SetFlags(transformFlags);
    }

    Vector3 translation, scale, shear(0.0f, 0.0f, 0.0f);
    Quaternion rotation;
    file >> translation >> rotation >> scale;
    if (version >= 35)
        file >> shear;
    // Straight into the transform: its flags stay those the record carried.
    m_oTransform.SetStoredValues(translation, rotation, scale, shear);

    String modelName;
    file >> modelName;
    if (!modelName.IsEmpty())
    {
        Kernel* kernel = Kernel::GetInstance();
        ObjectModelFactory* models = kernel->GetObjectModelFactory();
        const String fullName = kernel->GetPackName() + modelName;
        ObjectModel* model = models ? models->GetObjectModel(fullName) : nullptr;
        // The player keeps an empty model under a missing name, so that later
        // objects share it and the file is not looked for again.
        if (!model && models && kernel->GetMode() != Kernel::kModeEditor)
        {
            model = models->CreateObjectModel(0);
            if (model)
                model->SetName(fullName);
        }
        if (model)
        {
            SetModel(model);
            model->Release();
        }
    }

    // Edition data: read in editor mode, skipped whole in the player.
    if (ObjectRecordIO::BeginReadSection(file))
    {
        if (m_pEditionData && file.GetCurrentSectionSize() > 0)
            m_pEditionData->Load(file);
        file.EndReadSection();
    }

    if (flags & kFlagAIController)
    {
        if (!CreateAIController())
        {
            Log::WarningF(LogCategory::kLoadSave, "Unable to create AIController when loading object '%s'",
                          GetNameForLog());
            SkipSection(file);
        }
        else if (m_pAIController->Load(file) && m_pAIController->GetAIInstanceCount() == 0)
            DestroyAIController();
    }
    if (flags & kFlagAnimController)
    {
        if (!CreateAnimController())
        {
            Log::WarningF(LogCategory::kLoadSave, "Unable to create AnimController when loading object '%s'",
                          GetNameForLog());
            SkipSection(file);
        }
        else if (m_pAnimController->Load(file, version) && !m_pAnimController->GetAnimBank())
            DestroyAnimController();
    }
    if (flags & kFlagNavController)
    {
        if (!CreateNAVController())
            Log::WarningF(LogCategory::kLoadSave, "Unable to create NAVController when loading object '%s'",
                          GetNameForLog());
        SkipSection(file);
    }
    if (flags & kFlagDynamicsController)
    {
        if (!CreateDYNController())
        {
            Log::WarningF(LogCategory::kLoadSave, "Unable to create DYNController when loading object '%s'",
                          GetNameForLog());
            SkipSection(file);
        }
        else
        {
            m_pDYNController->SetObjectID(m_iID);
            m_pDYNController->Load(file, version);
        }
    }
    if (flags & kFlagSoundController)
    {
        if (!CreateSoundController())
        {
            Log::WarningF(LogCategory::kLoadSave, "Unable to create SoundController when loading object '%s'",
                          GetNameForLog());
            SkipSection(file);
        }
        else
        {
            if (m_pSoundController->Load(file, version) && !m_pSoundController->GetSoundBank())
                DestroySoundController();
        }
    }

    m_oTransform.SetFlags(m_oTransform.GetFlags() | Transform::kFlagChanged);

    for (u32 i = 0; i < kAttributeCount; ++i)
        if (m_apAttributes[i])
            m_apAttributes[i]->Load(file, version);
    NoteStepInputs();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
