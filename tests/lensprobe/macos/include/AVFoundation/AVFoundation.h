// Our own declarations of the AVFoundation names that the macOS backend uses, so that the backend
// compiles and runs on Linux against GNUstep's Foundation and the fakes in fake_av_foundation.m.
#pragma once

#import <CoreMedia/CoreMedia.h>
#import <Foundation/Foundation.h>

typedef NSString* AVMediaType;

#ifdef __cplusplus
extern "C"
#else
extern
#endif
    AVMediaType const AVMediaTypeVideo;

@interface AVCaptureDeviceFormat : NSObject
- (CMFormatDescriptionRef)formatDescription;
@end

@interface AVCaptureDevice : NSObject
+ (NSArray*)devicesWithMediaType:(AVMediaType)mediaType;
- (NSString*)localizedName;
- (NSArray*)formats;
@end
