// Our own declarations of the CoreMedia names that the macOS backend uses, so that the backend
// compiles and runs on Linux against GNUstep's Foundation and the fakes in fake_av_foundation.m.
#pragma once

#include <stdint.h>

typedef struct opaqueCMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMVideoFormatDescriptionRef;

typedef struct {
    int32_t width;
    int32_t height;
} CMVideoDimensions;

#ifdef __cplusplus
extern "C" {
#endif
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(
    CMVideoFormatDescriptionRef videoDescription);
#ifdef __cplusplus
}
#endif
