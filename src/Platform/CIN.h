// Full-screen overlay movies of the phone's platform library. This host has
// no such library: every call reports failure (0 is success, anything else
// failure), so the engine plays overlay movies with its own movie player.
// Calls are noted in PlatformCallRecord.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int CIN_Init(void);
int CIN_LoadCIN(const char* moviePath);
int CIN_Play(void);
int CIN_Stop(void);

#ifdef __cplusplus
}
#endif
