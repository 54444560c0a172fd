// The GLES2 side of program management: program texts (generated, canned or
// translated) compiled into shaders, pairs linked with the engine's fixed
// attribute locations, every uniform location looked up once, and the
// results entered into the device's caches.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

#include <GLES2/gl2.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

struct AttributeBinding
{
    const char* sName;
    GLuint iLocation;
};

// Generic programs bind every attribute, special ones only those they read.
const AttributeBinding kGenericAttributes[] = {{"aPosition", 0}, {"aWeight", 7},    {"aNormal", 1},
                                               {"aColor", 2},    {"aMatrix", 8},    {"aTangent", 3},
                                               {"aLmpCoord", 4}, {"aTexCoord0", 5}, {"aTexCoord1", 6}};
const AttributeBinding kSpecialAttributes[] = {
    {"aPosition", 0}, {"aNormal", 1}, {"aColor", 2}, {"aTexCoord0", 5}, {"aTexCoord1", 6}};

// The GL log of a shader or program; "" when it has none worth showing.
class InfoLog
{
public:
    InfoLog(GLuint object, bool program)
    {
        GLint length = 0;
        if (program)
            glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
        else
            glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        if (length <= 1 || !Memory::AllocArray(m_pText, (u32)length, false, __FILE__, __LINE__, 0) || !m_pText)
            return;
        m_pText[0] = 0;
        if (program)
            glGetProgramInfoLog(object, length, nullptr, m_pText);
        else
            glGetShaderInfoLog(object, length, nullptr, m_pText);
        m_pText[length - 1] = 0;
    }
    ~InfoLog()
    {
        if (m_pText)
            Memory::FreeArray(m_pText, false);
    }
    InfoLog(const InfoLog&) = delete;
    InfoLog& operator=(const InfoLog&) = delete;
    const char* Get() const { return m_pText; }

private:
    char* m_pText = nullptr;
};

// A new shader of kind from text: its name, or 0 (logged) on failure.
GLuint CompileShader(GLenum kind, const char* text)
{
    const GLuint shader = glCreateShader(kind);
    if (!shader)
        return 0;
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    {
        InfoLog log(shader, false);
        if (log.Get())
        {
            Log::WarningF(LogCategory::kRendering,
                          kind == GL_VERTEX_SHADER ? "Error compiling vertex shader : %s"
                                                   : "Error compiling fragment shader : %s",
                          log.Get());
            Log::WarningF(LogCategory::kRendering, "Shader source :\n%s", text);
        }
    }
    glDeleteShader(shader);
    return 0;
}

// The text of a special program: its GLSL text, else its ARB text
// translated; "" when the number has neither.
const char* SpecialText(const GFXDevice& device, u32 number, bool vertex)
{
    const char* glsl =
        vertex ? device.GenSpecialVertexProgramString_GLSL(number) : device.GenSpecialFragmentProgramString_GLSL(number);
    if (glsl && *glsl)
        return glsl;
    const char* arb =
        vertex ? device.GenSpecialVertexProgramString_ARBVP(number) : device.GenSpecialFragmentProgramString_ARBFP(number);
    if (!arb || !*arb)
        return "";
    return device.TranslateProgramString_ARB_to_GLSL(arb);
}

// Links the two shaders into a new program with the given attribute
// locations and fills the record; false (program deleted, logged) when the
// link fails.
bool LinkProgram(GFXDevice::LinkedProgram& record, i32 vertexShader, i32 fragmentShader,
                 const AttributeBinding* attributes, u32 attributeCount, bool generic, u32 vertexKey,
                 u32 fragmentKey)
{
    const GLuint program = glCreateProgram();
    if (!program)
        return false;
    glAttachShader(program, (GLuint)vertexShader);
    glAttachShader(program, (GLuint)fragmentShader);
    for (u32 i = 0; i < attributeCount; ++i)
        glBindAttribLocation(program, attributes[i].iLocation, attributes[i].sName);
    glLinkProgram(program);
    // Linking sets every uniform back to 0, and the name may be one a
    // deleted program had.
    GFXDeviceContext::ForgetProgram_GLES2(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE)
    {
        {
            InfoLog log(program, true);
            if (log.Get())
                Log::WarningF(LogCategory::kRendering, "Error linking program : %s", log.Get());
        }
        glDeleteProgram(program);
        GFXDeviceContext::ForgetDeletedProgram_GLES2(program);
        return false;
    }
    GLint uniforms = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    Log::MessageF(LogCategory::kRendering,
                  generic ? "Created generic linked program %d : %#.8x - %#.8x (%d uniforms)"
                          : "Created special linked program %d : %#.8x - %#.8x (%d uniforms)",
                  (int)program, fragmentKey, vertexKey, (int)uniforms);

    std::memset(&record, 0, sizeof(record));
    record.iProgram = program;
    for (i32& l : record.aVertexConstantLocations)
        l = -1;
    for (i32& l : record.aFragmentConstantLocations)
        l = -1;
    for (u32 i = 0; i < GFXDeviceContext::kVertexSemanticCount; ++i)
        record.aVertexConstantLocations[i] =
            glGetUniformLocation(program, GFXDeviceContext::aVertexProgramConstantNameFromSemantic[i]);
    for (u32 i = 0; i < GFXDeviceContext::kFragmentSemanticCount; ++i)
        record.aFragmentConstantLocations[i] =
            glGetUniformLocation(program, GFXDeviceContext::aFragmentProgramConstantNameFromSemantic[i]);
    for (u32 i = 0; i < GFXDeviceContext::kSamplerSemanticCount; ++i)
        record.aSamplerLocations[i] =
            glGetUniformLocation(program, GFXDeviceContext::aFragmentProgramSamplerNameFromSemantic[i]);
    return true;
}

// A special shader by number: a cached record ends the call (true for a
// real shader, false for a remembered failure); otherwise its text is
// compiled and cached, a failure as -1 so that it is not tried again.
template <typename Record>
bool CreateSpecialShader(GFXDevice& device, IntegerHashTable<Record>& cache, u32 number, bool vertex,
                         bool (GFXDevice::*compile)(Record&, const char*))
{
    if (const Record* cached = cache.Get(number))
        if (cached->iShader != 0)
            return cached->iShader != -1;
    const char* text = SpecialText(device, number, vertex);
    if (!*text)
        return false;
    Record program;
    std::memset(&program, 0, sizeof(program));
    if (!(device.*compile)(program, text))
    {
        program.iShader = -1;
        cache.Add(number, program);
        return false;
    }
    Log::MessageF(LogCategory::kRendering,
                  vertex ? "Created special vertex program %d : %#.8x" : "Created special fragment program %d : %#.8x",
                  (int)program.iShader, number);
    return cache.Add(number, program);
}

} // namespace

bool GFXDevice::CompileVertexProgram_GLES2(VertexProgram& program, const char* text)
{
    const GLuint shader = CompileShader(GL_VERTEX_SHADER, text ? text : "");
    if (!shader)
        return false;
    std::memset(&program, 0, sizeof(program));
    program.iShader = (i32)shader;
    return true;
}

bool GFXDevice::CompileFragmentProgram_GLES2(FragmentProgram& program, const char* text)
{
    const GLuint shader = CompileShader(GL_FRAGMENT_SHADER, text ? text : "");
    if (!shader)
        return false;
    std::memset(&program, 0, sizeof(program));
    program.iShader = (i32)shader;
    return true;
}

bool GFXDevice::CreateGenericVertexProgram_GLES2(u32 key)
{
    u16 matrices = 0;
    const char* arb = GenGenericVertexProgramString_ARBVP(key, &matrices, true);
    VertexProgram program;
    std::memset(&program, 0, sizeof(program));
    // A failure caches nothing: the next draw with this key tries again.
    if (!CompileVertexProgram(program, TranslateProgramString_ARB_to_GLSL(arb)))
        return false;
    Log::MessageF(LogCategory::kRendering, "Created generic vertex program %d : %#.8x (Mat:%d)", (int)program.iShader,
                  key, (int)matrices);
    return m_oGenericVertexPrograms.Add(key, program);
}

bool GFXDevice::CreateGenericFragmentProgram_GLES2(u32 key)
{
    const char* arb = GenGenericFragmentProgramString_ARBFP(key, true);
    FragmentProgram program;
    std::memset(&program, 0, sizeof(program));
    if (!CompileFragmentProgram(program, TranslateProgramString_ARB_to_GLSL(arb)))
        return false;
    Log::MessageF(LogCategory::kRendering, "Created generic fragment program %d : %#.8x", (int)program.iShader, key);
    return m_oGenericFragmentPrograms.Add(key, program);
}

bool GFXDevice::CreateSpecialVertexProgram_GLES2(u32 number)
{
    return CreateSpecialShader(*this, m_oSpecialVertexPrograms, number, true, &GFXDevice::CompileVertexProgram);
}

bool GFXDevice::CreateSpecialFragmentProgram_GLES2(u32 number)
{
    return CreateSpecialShader(*this, m_oSpecialFragmentPrograms, number, false, &GFXDevice::CompileFragmentProgram);
}

bool GFXDevice::CreateGenericLinkedProgram_GLES2(u64 key)
{
    const u32 vertexKey = (u32)key;
    const u32 fragmentKey = (u32)(key >> 32);
    const VertexProgram* vp = m_oGenericVertexPrograms.Get(vertexKey);
    const FragmentProgram* fp = m_oGenericFragmentPrograms.Get(fragmentKey);
    if (!vp || !fp)
        return false;
    LinkedProgram record;
    if (!LinkProgram(record, vp->iShader, fp->iShader, kGenericAttributes,
                     (u32)(sizeof(kGenericAttributes) / sizeof(kGenericAttributes[0])), true, vertexKey, fragmentKey))
        return false;
    return m_oGenericLinkedPrograms.Add(key, record);
}

bool GFXDevice::CreateSpecialLinkedProgram_GLES2(u64 key)
{
    if (const LinkedProgram* cached = m_oSpecialLinkedPrograms.Get(key))
        if (cached->iProgram != 0)
            return true;
    const u32 v = (u32)key;
    const u32 f = (u32)(key >> 32);
    const VertexProgram* vp = m_oSpecialVertexPrograms.Get(v);
    const FragmentProgram* fp = m_oSpecialFragmentPrograms.Get(f);
    if (!vp || !fp)
        return false;
    // A half whose compilation failed (-1) is attached as it is: GL refuses
    // it, the link fails with its log, and nothing is cached.
    LinkedProgram record;
    if (!LinkProgram(record, vp->iShader, fp->iShader, kSpecialAttributes,
                     (u32)(sizeof(kSpecialAttributes) / sizeof(kSpecialAttributes[0])), false, v, f))
        return false;
    return m_oSpecialLinkedPrograms.Add(key, record);
}

bool GFXDevice::DestroyVertexProgram_GLES2(u32 id)
{
    if (!id)
        return false;
    glDeleteShader(id);
    return true;
}

bool GFXDevice::DestroyFragmentProgram_GLES2(u32 id)
{
    if (!id)
        return false;
    glDeleteShader(id);
    return true;
}

bool GFXDevice::DestroyLinkedProgram_GLES2(u32 id)
{
    if (!id)
        return false;
    glDeleteProgram(id);
    GFXDeviceContext::ForgetDeletedProgram_GLES2(id);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
