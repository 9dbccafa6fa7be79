// Fake AVFoundation devices and CoreMedia format descriptions in Objective-C, with manual memory
// management as on macOS: every object the fakes hand out is autoreleased, so they all go away
// when the caller's autorelease pool is drained, and FakeAvLiveObjects() tells whether they did.
#import <AVFoundation/AVFoundation.h>
#include <string.h>

#include "fake_av_foundation.h"

AVMediaType const AVMediaTypeVideo = @"vide";

struct opaqueCMFormatDescription {
    int32_t width;
    int32_t height;
};

enum { kMaxDevices = 16, kMaxFormats = 32 };

static struct {
    char name[256];
    int formatCount;
    struct opaqueCMFormatDescription formats[kMaxFormats];
} fakeDevices[kMaxDevices];
static int fakeDeviceCount;
static int raisingDevice = -1;
static int liveObjects;
static char requestedMediaType[64];

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(
    CMVideoFormatDescriptionRef videoDescription) {
    CMVideoDimensions dimensions = {videoDescription->width, videoDescription->height};
    return dimensions;
}

// The runtime of GNUstep's Objective-C (GCC's) keeps instance variables in the class interface, so
// the fakes' state lives in subclasses; the AVFoundation classes themselves only answer the class
// method and stand in for the declared interface.
@interface FakeDeviceFormat : AVCaptureDeviceFormat {
    struct opaqueCMFormatDescription description;
}
- (id)initWithDescription:(struct opaqueCMFormatDescription)formatDescription;
@end

@interface FakeCaptureDevice : AVCaptureDevice {
    int fakeIndex;
}
- (id)initWithFakeIndex:(int)index;
@end

@implementation AVCaptureDeviceFormat
- (CMFormatDescriptionRef)formatDescription {
    return NULL;
}
@end

@implementation AVCaptureDevice
+ (NSArray*)devicesWithMediaType:(AVMediaType)mediaType {
    strncpy(requestedMediaType, [mediaType UTF8String], sizeof requestedMediaType - 1);
    NSMutableArray* devices = [NSMutableArray array];
    if (![mediaType isEqualToString:@"vide"]) return devices;
    for (int i = 0; i < fakeDeviceCount; ++i) {
        FakeCaptureDevice* device = [[FakeCaptureDevice alloc] initWithFakeIndex:i];
        [devices addObject:device];
        [device release];
    }
    return devices;
}

- (NSString*)localizedName {
    return nil;
}

- (NSArray*)formats {
    return nil;
}
@end

@implementation FakeDeviceFormat
- (id)initWithDescription:(struct opaqueCMFormatDescription)formatDescription {
    if ((self = [super init]) != nil) {
        description = formatDescription;
        ++liveObjects;
    }
    return self;
}

- (void)dealloc {
    --liveObjects;
    [super dealloc];
}

- (CMFormatDescriptionRef)formatDescription {
    return &description;
}
@end

@implementation FakeCaptureDevice
- (id)initWithFakeIndex:(int)index {
    if ((self = [super init]) != nil) {
        fakeIndex = index;
        ++liveObjects;
    }
    return self;
}

- (void)dealloc {
    --liveObjects;
    [super dealloc];
}

- (NSString*)localizedName {
    return [NSString stringWithUTF8String:fakeDevices[fakeIndex].name];
}

- (NSArray*)formats {
    if (fakeIndex == raisingDevice) {
        [NSException raise:@"FakeDeviceGone" format:@"device %d was unplugged", fakeIndex];
    }
    NSMutableArray* formats = [NSMutableArray array];
    for (int i = 0; i < fakeDevices[fakeIndex].formatCount; ++i) {
        FakeDeviceFormat* format =
            [[FakeDeviceFormat alloc] initWithDescription:fakeDevices[fakeIndex].formats[i]];
        [formats addObject:format];
        [format release];
    }
    return formats;
}
@end

void FakeAvReset(void) {
    memset(fakeDevices, 0, sizeof fakeDevices);
    fakeDeviceCount = 0;
    raisingDevice = -1;
    requestedMediaType[0] = '\0';
}

void FakeAvAddDevice(const char* name) {
    if (fakeDeviceCount == kMaxDevices) return;
    strncpy(fakeDevices[fakeDeviceCount].name, name, sizeof fakeDevices[0].name - 1);
    ++fakeDeviceCount;
}

void FakeAvAddFormat(int32_t width, int32_t height) {
    if (fakeDeviceCount == 0) return;
    int* count = &fakeDevices[fakeDeviceCount - 1].formatCount;
    if (*count == kMaxFormats) return;
    struct opaqueCMFormatDescription description = {width, height};
    fakeDevices[fakeDeviceCount - 1].formats[(*count)++] = description;
}

void FakeAvRaiseOnFormats(int deviceIndex) {
    raisingDevice = deviceIndex;
}

int FakeAvLiveObjects(void) {
    return liveObjects;
}

const char* FakeAvRequestedMediaType(void) {
    return requestedMediaType;
}
