// Full-screen overlay movies of the phone's platform library. Each call
// returns non-zero on success and 0 on failure (read it as a bool:
// CIN_Init() && CIN_LoadCIN(path) && CIN_Play()). This host has no such
// library: every call fails, so the engine plays overlay movies with its own
// movie player. Calls are noted in PlatformCallRecord.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int CIN_Init(void);
int CIN_LoadCIN(const char* moviePath);
int CIN_Play(void);
int CIN_Stop(void);

// Makes every call above succeed (non-zero), as on a platform that has the
// library, or fail again (0, the default): lets tests drive a host's movie
// callbacks.
void CINHost_SetAvailable(int available);

#ifdef __cplusplus
}
#endif
