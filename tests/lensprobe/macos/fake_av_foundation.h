// Control of the fake AVFoundation devices (fake_av_foundation.m) from the tests.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every fake device and what was asked.
void FakeAvReset(void);
// Adds a device without formats; the name is UTF-8.
void FakeAvAddDevice(const char* name);
// Adds a format to the last device added.
void FakeAvAddFormat(int32_t width, int32_t height);
// Reading the formats of this device raises an Objective-C exception.
void FakeAvRaiseOnFormats(int deviceIndex);
// Fake device and format objects created and not yet deallocated.
int FakeAvLiveObjects(void);
// The media type of the last device query, or "" if none was made.
const char* FakeAvRequestedMediaType(void);

#ifdef __cplusplus
}
#endif
