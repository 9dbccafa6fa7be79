// Compiled without ARC: the pool and the objects follow the manual retain and release rules.
// Everything here is borrowed from AVFoundation (autoreleased or owned by its object), so the
// only object this file owns is the autorelease pool.
#include "av_foundation_devices.h"

#import <AVFoundation/AVFoundation.h>
#import <CoreMedia/CoreMedia.h>
#import <Foundation/Foundation.h>

namespace lensprobe {

namespace {

std::string Utf8(NSString* text) {
    const char* bytes = [text UTF8String];
    return bytes != nullptr ? std::string(bytes) : std::string();
}

// The dimensions of each format of a device, in the device's order.
std::vector<FrameDimensions> FormatDimensions(AVCaptureDevice* device) {
    std::vector<FrameDimensions> dimensions;
    NSArray* formats = [device formats];
    for (NSUInteger i = 0; i < [formats count]; ++i) {
        AVCaptureDeviceFormat* format = [formats objectAtIndex:i];
        const CMVideoDimensions size =
            CMVideoFormatDescriptionGetDimensions([format formatDescription]);
        dimensions.push_back({size.width, size.height});
    }
    return dimensions;
}

}  // namespace

bool AvFoundationAvailable() {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    const bool available = NSClassFromString(@"AVCaptureDevice") != nil;
    [pool drain];
    return available;
}

std::string BundleExecutableDirectory() {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    const std::string directory =
        Utf8([[[NSBundle mainBundle] executablePath] stringByDeletingLastPathComponent]);
    [pool drain];
    return directory;
}

bool ListAvCaptureDevices(std::vector<CaptureDevice>& devices, std::string& failure) {
    // One pool around the whole enumeration: every device, name, format and description read
    // below stays valid until it is drained.
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    bool listed = false;
    @try {
        NSArray* captureDevices = [AVCaptureDevice devicesWithMediaType:AVMediaTypeVideo];
        for (NSUInteger i = 0; i < [captureDevices count]; ++i) {
            AVCaptureDevice* device = [captureDevices objectAtIndex:i];
            devices.push_back({Utf8([device localizedName]), FormatDimensions(device)});
        }
        listed = true;
    } @catch (NSException* exception) {
        devices.clear();
        failure = "AVFoundation raised " + Utf8([exception name]) + ": " + Utf8([exception reason]);
    }
    [pool drain];
    return listed;
}

}  // namespace lensprobe
