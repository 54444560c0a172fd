// EGL pieces shared by the window and headless GLES2 contexts.
#pragma once

#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <EGL/egl.h>

namespace Halvane {
namespace EngineCore {
namespace EGLSupport {

// The GLES2 contexts log as rendering.
const int kLogCategory = LogCategory::kRendering;

// The name of an EGL error code ("EGL_BAD_MATCH" ...).
const char* GetErrorName(EGLint error);
// True when the space-separated extension list holds name as a whole word.
bool HasExtension(const char* extensions, const char* name);
// eglGetPlatformDisplayEXT, looked up once; null when EGL lacks it.
EGLDisplay GetPlatformDisplay(EGLenum platform, void* nativeDisplay);

// eglInitialize / eglTerminate counted per display, so that two contexts on
// one display do not end each other. Before the first display starts, the
// driver's own GL thread is asked for (mesa_glthread=true) unless the
// environment already sets it.
bool AcquireDisplay(EGLDisplay display);
void ReleaseDisplay(EGLDisplay display);

// The GLES2-renderable RGBA8888 configs with a 16-bit depth buffer (the
// closest first) that support surfaceType (0: any); count on return.
u32 ChooseConfigs(EGLDisplay display, EGLint surfaceType, EGLConfig* configs, u32 capacity);
// A GLES2 context on config; EGL_NO_CONTEXT (logged) on failure.
EGLContext CreateContext(EGLDisplay display, EGLConfig config);

} // namespace EGLSupport
} // namespace EngineCore
} // namespace Halvane
