/*
 * Checks the life of a GLES2Context by drawing with plain GL calls and reading the pixels back. A
 * context comes either from CreateHeadless followed by Init, or ready for use from Open, and is
 * given back with Close. GL calls act on the current context, which Init sets, so the order of
 * Init, drawing and MakeCurrent decides whose frame is drawn. The tests also share the call
 * record, the environment and SDL's video state across the process, so they clear or restore what
 * they depend on.
 */
#include "Platform/GLES2Context.h"

#include "Platform/HostPlatform.h"
#include "Platform/PlatformCallRecord.h"

#include <GLES2/gl2.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

using Halvane::EngineCore::GLES2Context;
using Halvane::EngineCore::PlatformCallRecord;
using Halvane::EngineCore::u8;

namespace {

struct Pixel
{
    u8 r, g, b;
};

Pixel At(const std::vector<u8>& rgba, unsigned width, unsigned x, unsigned y)
{
    // Four bytes a pixel, rows packed from the bottom up: x 10, y 5 in a 40 wide frame starts at
    // byte (5 * 40 + 10) * 4 = 840. Alpha is dropped.
    const u8* p = &rgba[((size_t)y * width + x) * 4];
    return {p[0], p[1], p[2]};
}

TEST(GLES2HeadlessContext, DrawsIntoAFramebufferThatReadsBackBottomRowFirst)
{
    // The record is shared by the whole process; the exact counts at the end hold because it
    // starts empty here.
    PlatformCallRecord::Clear();
    GLES2Context* context = GLES2Context::CreateHeadless();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->Init(40, 30));
    EXPECT_TRUE(context->IsHeadless());
    EXPECT_EQ(context->GetWidth(), 40u);
    EXPECT_EQ(context->GetHeight(), 30u);
    EXPECT_EQ(GLES2Context::GetCurrent(), context);
    EXPECT_NE(context->GetDefaultFramebuffer(), 0u);

    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ((unsigned)bound, context->GetDefaultFramebuffer());
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_GE(depthBits, 16);

    // Blue everywhere, red in the lower-left 10x5 corner.
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // The scissor box limits glClear to x 0 to 9 and y 0 to 4, so (9, 4) is the last red pixel and
    // (10, 5) lies just outside the corner.
    glScissor(0, 0, 10, 5);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(context->Swap());

    // Another framebuffer bound by the caller does not disturb the read-back.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<u8> rgba(40 * 30 * 4);
    ASSERT_TRUE(context->ReadPixels(rgba.data(), rgba.size()));
    // ReadPixels has to read the context's own framebuffer and then put back the binding it found,
    // here 0.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    const Pixel corner = At(rgba, 40, 0, 0), inside = At(rgba, 40, 9, 4), outside = At(rgba, 40, 10, 5),
                top = At(rgba, 40, 39, 29);
    EXPECT_EQ(corner.r, 255);
    EXPECT_EQ(corner.b, 0);
    EXPECT_EQ(inside.r, 255);
    EXPECT_EQ(outside.b, 255);
    EXPECT_EQ(outside.r, 0);
    EXPECT_EQ(top.b, 255);

    // The buffer must hold the whole frame, 40 * 30 * 4 = 4800 bytes; 4799 is refused, and so is
    // null.
    EXPECT_FALSE(context->ReadPixels(rgba.data(), rgba.size() - 1));
    EXPECT_FALSE(context->ReadPixels(nullptr, rgba.size()));

    GLES2Context::Close(context);
    EXPECT_EQ(GLES2Context::GetCurrent(), nullptr);

    EXPECT_EQ(PlatformCallRecord::GetCount("GLES2Headless::Init"), 1u);
    EXPECT_EQ(PlatformCallRecord::GetCount("GLES2Headless::Swap"), 1u);
    // Refused reads are recorded too: one that succeeded and two that did not.
    EXPECT_EQ(PlatformCallRecord::GetCount("GLES2Headless::ReadPixels"), 3u);
    EXPECT_EQ(PlatformCallRecord::GetCount("GLES2Headless::Shutdown"), 1u);
    char size[32];
    ASSERT_TRUE(PlatformCallRecord::GetLastArguments("GLES2Headless::Init", size, sizeof(size)));
    EXPECT_STREQ(size, "40x30");
}

TEST(GLES2HeadlessContext, RefusesSizesItCannotHoldAndLeavesNothingBehind)
{
    // One side at a time is out of range, zero or too large, while the other stays at a usable 10.
    const unsigned sizes[][2] = {{0, 10}, {10, 0}, {9000, 10}, {10, 100000}};
    for (const auto& size : sizes)
    {
        GLES2Context* context = GLES2Context::CreateHeadless();
        ASSERT_NE(context, nullptr);
        EXPECT_FALSE(context->Init(size[0], size[1])) << size[0] << "x" << size[1];
        // After a failed Init the object still exists but has no size and cannot be swapped or
        // made current; it still has to be closed.
        EXPECT_EQ(context->GetWidth(), 0u);
        EXPECT_FALSE(context->Swap());
        EXPECT_FALSE(context->MakeCurrent());
        GLES2Context::Close(context);
    }
    EXPECT_EQ(GLES2Context::GetCurrent(), nullptr);
}

TEST(GLES2HeadlessContext, TwoContextsShareTheDisplayAndKeepTheirOwnFrames)
{
    GLES2Context* first = GLES2Context::CreateHeadless();
    GLES2Context* second = GLES2Context::CreateHeadless();
    ASSERT_TRUE(first->Init(8, 8));
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(second->Init(16, 4));
    // Init of the second context took over as current, so the magenta clear below goes to it and
    // not to the green first one.
    EXPECT_EQ(GLES2Context::GetCurrent(), second);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    // Closing the first must not end the display under the second.
    GLES2Context::Close(first);
    ASSERT_TRUE(second->MakeCurrent());
    std::vector<u8> rgba(16 * 4 * 4);
    ASSERT_TRUE(second->ReadPixels(rgba.data(), rgba.size()));
    // The last pixel of the 16x4 frame, at byte (3 * 16 + 15) * 4 = 252 of 256. Green at 0 shows
    // that the first context's colour did not get in.
    const Pixel p = At(rgba, 16, 15, 3);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 0);
    EXPECT_EQ(p.b, 255);
    GLES2Context::Close(second);

    // And a new one starts after both are gone.
    GLES2Context* third = GLES2Context::CreateHeadless();
    EXPECT_TRUE(third->Init(4, 4));
    GLES2Context::Close(third);
}

// Whether one of this process's threads is Mesa's GL thread (named "gl0",
// after the program's name where there is room).
bool HasDriverGLThread()
{
    // Linux lists a process's threads here, one folder per thread, with the thread's name in its
    // comm file.
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    // The "." entry has no comm file, so its getline fails; ".." leads to the process's own comm,
    // which is just the main thread's name again.
    while (const dirent* task = ::readdir(tasks))
    {
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        // The length test comes first because size() - 4 would wrap round for a shorter name and
        // compare would throw. For "player:gl0", 10 characters, the compare starts at 6.
        if (std::getline(comm, name) && (name == "gl0" || (name.size() > 4 && name.compare(name.size() - 4, 4, ":gl0") == 0)))
            found = true;
    }
    ::closedir(tasks);
    return found;
}

TEST(GLES2HeadlessContext, DrawsThroughTheDriversOwnGLThread)
{
    // The setting is asked for once, before the first display starts; a
    // value the environment gave the tests is theirs to keep.
    const char* given = std::getenv("mesa_glthread");
    // Unset, empty and "true" all go on, since each is expected to end as "true" once Init has
    // run.
    if (given && *given && std::strcmp(given, "true") != 0)
        GTEST_SKIP() << "mesa_glthread=" << given << " is set for the tests";
    GLES2Context* context = GLES2Context::CreateHeadless();
    ASSERT_TRUE(context->Init(8, 8));
    ASSERT_NE(std::getenv("mesa_glthread"), nullptr);
    EXPECT_STREQ(std::getenv("mesa_glthread"), "true");
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Waits until the driver has carried out the clear, so its thread has had work before the
    // threads are listed.
    glFinish();
    EXPECT_TRUE(HasDriverGLThread());
    // Reads still wait for the draws before them.
    std::vector<u8> rgba(8 * 8 * 4);
    ASSERT_TRUE(context->ReadPixels(rgba.data(), rgba.size()));
    EXPECT_EQ(At(rgba, 8, 7, 7).g, 255);
    GLES2Context::Close(context);
}

TEST(GLES2Context, OpensHeadlessWithoutDisplay)
{
    // SDL video is not running here, so there is no window to draw in.
    GLES2Context* context = GLES2Context::Open(64, 48);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->IsHeadless());
    EXPECT_EQ(context->GetWidth(), 64u);
    EXPECT_EQ(GLES2Context::GetCurrent(), context);
    // Shutting down twice is harmless.
    context->Shutdown();
    context->Shutdown();
    // Close accepts a context that is already shut down, and null.
    GLES2Context::Close(context);
    GLES2Context::Close(nullptr);
}

TEST(GLES2Context, HeadlessGivesSDLTheConfiguredScreenSize)
{
    const char* old = std::getenv("SDL_VIDEODRIVER");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    GLES2Context* context = GLES2Context::Open(200, 100);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->IsHeadless());
    // SDL reports the size of the current video mode, so this shows that Open set one of 200x100
    // although it draws offscreen.
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->current_w, 200);
    EXPECT_EQ(info->current_h, 100);
    GLES2Context::Close(context);
    SDL_Quit();
    // A variable that was not set before is removed rather than left empty, so later tests find
    // the environment as it was.
    if (old)
        ::setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        ::unsetenv("SDL_VIDEODRIVER");
}

TEST(GLES2Context, ClearAndPresentBlanksTheWholeFrameWhateverTheColourMask)
{
    GLES2Context* context = GLES2Context::CreateHeadless();
    ASSERT_TRUE(context->Init(8, 8));
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // glClear obeys the colour mask: with all channels off, a plain clear would leave the frame
    // white.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    PlatformCallRecord::Clear();
    ASSERT_TRUE(Halvane::ClientCore::HostPlatform::ClearAndPresent(context, 0.0f));
    EXPECT_EQ(PlatformCallRecord::GetCount("GLES2Headless::Swap"), 1u);
    // Filled with a value that is neither the white drawn before nor the expected 0, so the zeros
    // below must come from the read-back.
    std::vector<u8> rgba(8 * 8 * 4, 0xAB);
    ASSERT_TRUE(context->ReadPixels(rgba.data(), rgba.size()));
    for (u8 value : rgba)
        ASSERT_EQ(value, 0);
    EXPECT_FALSE(Halvane::ClientCore::HostPlatform::ClearAndPresent(nullptr, 1.0f));
    GLES2Context::Close(context);
}

} // namespace
