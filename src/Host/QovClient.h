// The exported client API: a host drives the engine only through these
// functions. Every entry point does nothing (false, null, 0 or "") while no
// client exists.
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define QOV_CLIENT_API extern "C" __attribute__((visibility("default")))
#else
#define QOV_CLIENT_API extern "C"
#endif

// A script value handed between host and engine: type 1 number (float),
// 2 string (pointer to text), 3 boolean (first byte).
struct QovClientValue
{
    uint8_t iType;
    uint8_t aPad[3];
    union
    {
        float fNumber;
        const char* pText;
        uint8_t bBoolean;
    };
};

typedef void (*QovClientLogCallback)(int category, const char* text);
typedef void (*QovClientOpenURLCallback)(const char* url, const char* target, void* user);
typedef bool (*QovClientWakeUpCallback)(void* user);
typedef bool (*QovClientPlayOverlayMovieCallback)(const char* path, void* user);
typedef void (*QovClientStopOverlayMovieCallback)(void* user);
typedef void (*QovClientEventHook)(uint8_t count, const QovClientValue* values, void* user);

// Lifecycle.
QOV_CLIENT_API bool QovClient_Init(const char* workPath);
QOV_CLIENT_API void QovClient_LoadPack(const char* loadingData, const char* packURI, const char* configURI);
QOV_CLIENT_API bool QovClient_RunOneFrame();
QOV_CLIENT_API bool QovClient_Stopped();
// True when a pack the client was asked to run could not be loaded (the
// reason is in the log); false without a client.
QOV_CLIENT_API bool QovClient_PackFailed();
QOV_CLIENT_API void QovClient_Stop();
QOV_CLIENT_API void QovClient_Pause(bool pause);
QOV_CLIENT_API void QovClient_Shutdown();
QOV_CLIENT_API void QovClient_DisplayAbout(const char* loadingData);
QOV_CLIENT_API void QovClient_DisplayOption(const char* loadingData);

// Containers and display.
QOV_CLIENT_API void QovClient_SetGraphicContainer(void* container, int32_t left, int32_t top, int32_t right,
                                                  int32_t bottom);
QOV_CLIENT_API void QovClient_SetInputContainer(void* container, int32_t left, int32_t top, int32_t right,
                                                int32_t bottom);
QOV_CLIENT_API void QovClient_SetFullscreen(bool fullScreen);
QOV_CLIENT_API bool QovClient_IsFullScreen();
QOV_CLIENT_API void QovClient_SetClientType(int type);
QOV_CLIENT_API void QovClient_SetOption(int kind, int value);

// Callbacks.
// The log callbacks are called on the host's thread (the one that set them
// or started the client): lines logged on the engine's own threads are
// handed over and delivered when an entry point begins or ends.
QOV_CLIENT_API void QovClient_SetLogCallbacks(QovClientLogCallback message, QovClientLogCallback warning,
                                              QovClientLogCallback error);
QOV_CLIENT_API void QovClient_SetOpenURLCallback(QovClientOpenURLCallback callback, void* user);
QOV_CLIENT_API void QovClient_SetWakeUpConnectionCallback(QovClientWakeUpCallback callback, void* user);
QOV_CLIENT_API void QovClient_SetPlayOverlayMovieCallback(QovClientPlayOverlayMovieCallback callback, void* user);
QOV_CLIENT_API void QovClient_SetStopOverlayMovieCallback(QovClientStopOverlayMovieCallback callback, void* user);
QOV_CLIENT_API void QovClient_OnOverlayMovieStopped();

// User events and HUD actions.
QOV_CLIENT_API bool QovClient_SendEventToCurrentUser(const char* model, const char* handler, uint8_t count,
                                                     const QovClientValue* values);
QOV_CLIENT_API bool QovClient_InstallCurrentUserEventHook(const char* model, const char* handler,
                                                          QovClientEventHook hook, void* user);
QOV_CLIENT_API void QovClient_UninstallCurrentUserEventHook(const char* model, const char* handler);
QOV_CLIENT_API bool QovClient_CallHUDAction(const char* action, uint16_t count, const char** arguments);

// Pixel maps. A handle is good until the client that gave it is shut down;
// after that, or for any pointer not given by QovClient_GetPixelMapHandle,
// the calls do as for a null handle (0, false, zero pixels, nothing written).
QOV_CLIENT_API void* QovClient_GetPixelMapHandle(const char* name);
QOV_CLIENT_API uint16_t QovClient_GetPixelMapWidth(void* handle);
QOV_CLIENT_API uint16_t QovClient_GetPixelMapHeight(void* handle);
QOV_CLIENT_API bool QovClient_LockPixelMap(void* handle);
QOV_CLIENT_API void QovClient_UnlockPixelMap(void* handle);
QOV_CLIENT_API void QovClient_GetPixelMapPixel(void* handle, uint16_t x, uint16_t y, uint8_t* r, uint8_t* g,
                                               uint8_t* b, uint8_t* a);
QOV_CLIENT_API void QovClient_SetPixelMapPixel(void* handle, uint16_t x, uint16_t y, uint8_t r, uint8_t g, uint8_t b,
                                               uint8_t a);

// Virtual keyboard.
QOV_CLIENT_API bool QovClient_IsVirtualKeyboardNeeded();
QOV_CLIENT_API const char* QovClient_GetVirtualKeyboardText();
QOV_CLIENT_API void QovClient_OnVirtualKeyboardTextChanged(const char* text);
QOV_CLIENT_API void QovClient_OnVirtualKeyboardValidate();

// Entry points of other platforms' hosts: accepted and ignored.
QOV_CLIENT_API void QovClient_iPhone_OnMouseMoved(float x, float y);
QOV_CLIENT_API void QovClient_iPhone_OnMouseButtonPressed();
QOV_CLIENT_API void QovClient_iPhone_OnMouseButtonReleased();
QOV_CLIENT_API void QovClient_iPhone_OnDeviceMoved(float x, float y, float z);
QOV_CLIENT_API bool QovClient_iPhone_IsMultiTouchEnabled();
QOV_CLIENT_API void QovClient_iPhone_OnTouchesChanged(int count, const void* touches);
QOV_CLIENT_API void QovClient_Android_SetSoundDeviceInitializeCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundDeviceShutdownCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundLoadCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundUnloadCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundPlayCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundPauseCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundResumeCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundStopCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundSetVolumeCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundSetPitchCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetSoundSetLoopingCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_InitializeSoundDevice();
QOV_CLIENT_API void QovClient_Android_ShutdownSoundDevice();
QOV_CLIENT_API void QovClient_Android_SetVibrateCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetEnableLocationCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetEnableHeadingCallback(void* callback, void* user);
QOV_CLIENT_API void QovClient_Android_SetLocationSupported(bool supported);
QOV_CLIENT_API void QovClient_Android_SetHeadingSupported(bool supported);
QOV_CLIENT_API void QovClient_Android_UpdateLocation(float latitude, float longitude, float altitude);
QOV_CLIENT_API void QovClient_Android_UpdateHeading(float heading);
QOV_CLIENT_API void QovClient_Android_OnKeyboardKeyPressed(int key, int unicode);
QOV_CLIENT_API void QovClient_Android_OnKeyboardKeyReleased(int key, int unicode);

// The start-up XML of a loading pack (exposed for the host's tests): values
// are escaped, so a URI cannot add elements of its own.
QOV_CLIENT_API bool QovClient_BuildStartUpXML(const char* packURI, const char* configURI, char* out, uint32_t capacity);
