/*
 * Brings up a headless GLES2 context with a GFXDevice on it for each test, collects the engine's
 * log text, and reads rendered pixels back. SetUp builds context, device and resource host in that
 * order, and TearDown takes them apart with the context last, since GL objects need it. UseProgram
 * links a test's own shaders and points the current device context at the program and at uniform
 * location arrays held in the fixture. Pixel and SavePicture both work from ReadRGB.
 * HeadlessWindow offers the same context to tests that manage their own device.
 */
#include "Support/GLDeviceFixture.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/GLES2Context.h"
#include "Platform/PlatformCallRecord.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>

using namespace Halvane::EngineCore;

namespace QovTest {

namespace {

GLDeviceFixture* pFixture = nullptr;
// The log callbacks are plain functions without a user pointer, so they reach the running
// fixture's lists through these. They are null outside SetUp to TearDown, when text is dropped,
// and they serve one fixture at a time.
std::vector<std::string>* pMessages = nullptr;
std::vector<std::string>* pWarnings = nullptr;

void OnMessage(int, const char* text)
{
    if (pMessages)
        pMessages->push_back(text);
}

void OnWarning(int, const char* text)
{
    if (pWarnings)
        pWarnings->push_back(text);
}

// The factory wants a Resource pointer while CreateEmpty fills a GFXTexture pointer, so a typed
// local stands between them. On failure out stays null.
bool CreateTexture(Resource*& out)
{
    GFXTexture* texture = nullptr;
    out = nullptr;
    if (!GFXTexture::CreateEmpty(texture))
        return false;
    out = texture;
    return true;
}

bool CreateMaterial(Resource*& out)
{
    GFXMaterial* material = nullptr;
    out = nullptr;
    if (!GFXMaterial::Create(material))
        return false;
    out = material;
    return true;
}

// Returns 0 on failure, which GL never uses as a shader name. The error text is appended to log,
// so UseProgram can report both shaders together.
GLuint Compile(GLenum kind, const char* text, std::string& log)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char buffer[1024] = {0};
        glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
        log += buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The position in this table is the attribute location UseProgram binds: aPosition is 0,
// aTexCoord0 is 5, aMatrix is 8. Reordering it moves every later attribute to another vertex slot.
const char* const kAttributes[] = {"aPosition", "aNormal", "aColor", "aTangent", "aLmpCoord",
                                   "aTexCoord0", "aTexCoord1", "aWeight", "aMatrix"};

} // namespace

// Positions pass through untransformed, so tests give clip space coordinates; a quad from -1 to 1
// covers the whole target.
const char* const GLDeviceFixture::kPassThroughVertexShader =
    "attribute vec4 aPosition;\n"
    "attribute vec2 aTexCoord0;\n"
    "varying vec2 vTexCoord0;\n"
    "void main() { vTexCoord0 = aTexCoord0; gl_Position = aPosition; }\n";

std::ostream& operator<<(std::ostream& out, const RGB& c)
{
    // The casts make the channels print as numbers; a byte-sized value would come out as a
    // character.
    return out << "(" << (int)c.r << ", " << (int)c.g << ", " << (int)c.b << ")";
}

HeadlessWindow::~HeadlessWindow()
{
    GLES2Context::Close(m_pContext);
}

// With a context already present this only makes it current again; the new width and height are
// then ignored.
bool HeadlessWindow::Open(unsigned width, unsigned height)
{
    if (m_pContext)
        return m_pContext->MakeCurrent();
    m_pContext = GLES2Context::CreateHeadless();
    return m_pContext && m_pContext->Init(width, height);
}

// The context has to be open first because the device's Init receives it. The device stays the
// caller's; nothing here deletes it.
bool HeadlessWindow::OpenDevice(GFXDevice* device, ResourceFactory* factory, unsigned width, unsigned height)
{
    if (!device || !Open(width, height))
        return false;
    device->SetResourceFactory(factory);
    return device->Init(0, 0, (u16)width, (u16)height, false, true, 0, false, m_pContext, false, false);
}

// The number is looked up by call name in the shared record, not counted per window.
unsigned HeadlessWindow::GetSwapCount() const
{
    return PlatformCallRecord::GetCount("GLES2Headless::Swap");
}

// Minimal host that hands out the fixture's device and otherwise answers with empty strings and no
// editor mode.
class GLDeviceFixture::FixtureHost : public GFXResourceHost
{
public:
    GFXDevice* pDevice = nullptr;
    GFXDevice* GetGraphicsDevice() const override { return pDevice; }
    String GetPackName() const override { return String(); }
    String GetAlternativeRootDirectory() const override { return String(); }
    bool IsEditorMode() const override { return false; }
};

// The callbacks go in first so that text logged while the device starts is caught too. The host
// gets its device and is installed before Init, so a lookup through it during Init finds the
// device. A failed assertion leaves early, but googletest still runs TearDown, which is why that
// checks or resets each pointer.
void GLDeviceFixture::SetUp()
{
    pFixture = this;
    pMessages = &messages;
    pWarnings = &warnings;
    Log::SetMessageCallback(&OnMessage);
    Log::SetWarningCallback(&OnWarning);
    factory.SetCreateFunction(Resource::kTypeTexture, &CreateTexture);
    factory.SetCreateFunction(Resource::kTypeMaterial, &CreateMaterial);

    context = GLES2Context::CreateHeadless();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->Init(targetWidth, targetHeight));
    device = new GFXDevice();
    device->SetResourceFactory(&factory);
    m_pHost = new FixtureHost();
    m_pHost->pDevice = device;
    GFXResourceHost::Install(m_pHost);
    ASSERT_TRUE(device->Init(0, 0, (u16)targetWidth, (u16)targetHeight, false, true, 0, false, context, false, false));
}

void GLDeviceFixture::TearDown()
{
    // The program must go while the context still exists, as must the device deleted after it.
    if (m_iProgram)
        glDeleteProgram(m_iProgram);
    m_iProgram = 0;
    delete device;
    device = nullptr;
    // Uninstalls only the fixture's own host; one that a test installed in its place is left
    // alone.
    if (GFXResourceHost::Get() == m_pHost)
        GFXResourceHost::Install(nullptr);
    delete m_pHost;
    m_pHost = nullptr;
    GLES2Context::Close(context);
    context = nullptr;
    // The callbacks are removed only now, so messages logged during the teardown above still reach
    // the lists.
    Log::SetMessageCallback(nullptr);
    Log::SetWarningCallback(nullptr);
    pMessages = nullptr;
    pWarnings = nullptr;
    pFixture = nullptr;
}

GFXDeviceContext* GLDeviceFixture::Context() const
{
    return GFXDeviceContext::GetCurrent();
}

// GLES2 cannot read a texture directly, so it is attached to a temporary framebuffer and read from
// there. Width and height should be those of level 0. The result is empty when the texture's
// format cannot be rendered to.
std::vector<unsigned char> ReadTextureRGBA(unsigned texture, unsigned width, unsigned height)
{
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<unsigned char> rgba;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    {
        rgba.resize((size_t)width * height * 4);
        glReadPixels(0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    // The caller's binding is restored before the deletion, since deleting a bound framebuffer
    // would switch to the default one.
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)saved);
    glDeleteFramebuffers(1, &fbo);
    return rgba;
}

// Drops alpha from the target's pixels, row after row, so pixel (x, y) is at y * targetWidth + x.
// An empty result means that there was no context or the read failed.
std::vector<RGB> GLDeviceFixture::ReadRGB() const
{
    std::vector<unsigned char> rgba((size_t)targetWidth * targetHeight * 4);
    std::vector<RGB> out;
    if (!context || !context->ReadPixels(rgba.data(), rgba.size()))
        return out;
    out.reserve((size_t)targetWidth * targetHeight);
    for (size_t i = 0; i < rgba.size(); i += 4)
        out.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
}

// Reads back the whole target on each call, so a test that checks many pixels does better with one
// ReadRGB. Failed reads and coordinates outside the target give black.
RGB GLDeviceFixture::Pixel(unsigned x, unsigned y) const
{
    const std::vector<RGB> all = ReadRGB();
    if (all.empty() || x >= targetWidth || y >= targetHeight)
        return {0, 0, 0};
    return all[(size_t)y * targetWidth + x];
}

void GLDeviceFixture::SavePicture(const std::string& name) const
{
    const char* folder = std::getenv("QOV_TEST_OUTPUT_DIR");
    const std::string path = std::string(folder ? folder : ".") + "/" + name + ".ppm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fprintf(f, "P6\n%u %u\n255\n", targetWidth, targetHeight);
    const std::vector<RGB> all = ReadRGB();
    // PPM starts with the top row while GL rows start at the bottom, so y runs down: a height of 2
    // writes row 1, then row 0. Writing 3 bytes per pixel relies on RGB being three packed bytes.
    for (unsigned y = targetHeight; y-- > 0;)
        for (unsigned x = 0; x < targetWidth && !all.empty(); ++x)
            std::fwrite(&all[(size_t)y * targetWidth + x], 3, 1, f);
    std::fclose(f);
}

bool GLDeviceFixture::UseProgram(const char* vertexText, const char* fragmentText)
{
    std::string log;
    const GLuint vs = Compile(GL_VERTEX_SHADER, vertexText, log);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragmentText, log);
    if (!vs || !fs)
    {
        ADD_FAILURE() << log;
        return false;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute bindings take effect only at the next link, so they have to come before
    // glLinkProgram.
    for (GLuint i = 0; i < 9; ++i)
        glBindAttribLocation(program, i, kAttributes[i]);
    glLinkProgram(program);
    // Linked behind the device: whatever it knew of a program of that name
    // is gone.
    GFXDeviceContext::ForgetProgram_GLES2(program);
    // The shaders are still attached, so GL only marks them here and frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        ADD_FAILURE() << "link failed";
        glDeleteProgram(program);
        return false;
    }
    // The previous program is deleted only once the new one has linked, so a failed compile or
    // link keeps the old one.
    if (m_iProgram)
        glDeleteProgram(m_iProgram);
    m_iProgram = program;
    // A name the program doesn't use gives -1, which GL's uniform calls silently ignore, so test
    // shaders may declare only what they need.
    for (u32 i = 0; i < GFXDeviceContext::kVertexSemanticCount; ++i)
        m_aVertexLocations[i] =
            glGetUniformLocation(program, GFXDeviceContext::aVertexProgramConstantNameFromSemantic[i]);
    for (u32 i = 0; i < GFXDeviceContext::kFragmentSemanticCount; ++i)
        m_aFragmentLocations[i] =
            glGetUniformLocation(program, GFXDeviceContext::aFragmentProgramConstantNameFromSemantic[i]);
    for (u32 i = 0; i < GFXDeviceContext::kSamplerSemanticCount; ++i)
        m_aSamplerLocations[i] =
            glGetUniformLocation(program, GFXDeviceContext::aFragmentProgramSamplerNameFromSemantic[i]);
    GFXDeviceContext* ctx = Context();
    if (!ctx)
        return false;
    // The context keeps pointers into the fixture's arrays, not copies, so the fixture must
    // outlive their use and the next UseProgram overwrites them in place.
    ctx->iLinkedProgram = program;
    ctx->pVertexConstantLocations = m_aVertexLocations;
    ctx->pFragmentConstantLocations = m_aFragmentLocations;
    ctx->pSamplerLocations = m_aSamplerLocations;
    return true;
}

bool GLDeviceFixture::UseTextureProgram()
{
    return UseProgram(kPassThroughVertexShader, "precision mediump float;\n"
                                                "uniform sampler2D uFPTexture0;\n"
                                                "varying vec2 vTexCoord0;\n"
                                                "void main() { gl_FragColor = texture2D(uFPTexture0, vTexCoord0); }\n");
}

// The colour is written into the shader text, so no uniform has to be set. The %.6f format always
// prints a decimal point, so 1 becomes 1.000000, a float literal in GLSL.
bool GLDeviceFixture::UseColorProgram(float r, float g, float b)
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "precision mediump float;\n"
                  "void main() { gl_FragColor = vec4(%.6f, %.6f, %.6f, 1.0); }\n",
                  r, g, b);
    return UseProgram(kPassThroughVertexShader, text);
}

} // namespace QovTest
