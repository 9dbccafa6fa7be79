// Emulated V4L2 cameras for tests, loaded with LD_PRELOAD into a program that looks for cameras
// by probing /dev/video<N> (Wine's DirectShow capture support does: stat, then open and
// VIDIOC_QUERYCAP for each of /dev/video0 to /dev/video9).
//
// The cameras are described by the file named in LENSPROBE_EMULATED_CAMERAS (none when unset):
//
//   # comment
//   camera 0                          a camera at /dev/video0 (node numbers 0 to 9)
//   name Desk Cam                     its card name (UTF-8, at most 31 bytes)
//   format BGR3 640x480 320x240       a pixel format (fourcc) and its discrete sizes, in order
//   format YUYV 1280x720
//   opens 1                           it is unplugged after this many opens (default: never)
//
// Every /dev/video<N> path is answered here: a described camera behaves as a capture node with
// read/write access (the stat family, open, openat, ioctl, close); any other number does not
// exist, so the machine's own cameras never show. An open node is a descriptor of /dev/null that
// this library remembers; its ioctls are answered from the description. An unplugged camera is
// gone for stat and open; descriptors opened before keep working until they are closed.
//
// Request numbers are compared on their low 32 bits: a caller that passes them through an int
// hands them over sign-extended (VIDIOC_QUERYCAP as 0xffffffff80685600).
//
// If LENSPROBE_EMULATED_CAMERAS_TRACE names a file, each call on a node is appended to it as one
// line, to show what a client asked when a test fails.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

enum { kMaxCameras = 10, kMaxFormats = 8, kMaxSizes = 32, kMaxDescriptors = 4096 };

struct Size {
    uint32_t width, height;
};

struct Format {
    uint32_t pixelFormat;
    int sizeCount;
    struct Size sizes[kMaxSizes];
};

struct Camera {
    int described;
    char name[32];
    int formatCount;
    struct Format formats[kMaxFormats];
    long opensAllowed;  // -1: never unplugged
    long opensMade;
    struct v4l2_pix_format current;
    struct v4l2_fract timePerFrame;
};

static struct Camera cameras[kMaxCameras];
static signed char cameraOfDescriptor[kMaxDescriptors];  // camera number + 1, 0: not a node
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t resolved = PTHREAD_ONCE_INIT;
static pthread_once_t described = PTHREAD_ONCE_INIT;
static const char* tracePath;

static int (*realOpenat)(int, const char*, int, ...);
static int (*realClose)(int);
static int (*realIoctl)(int, unsigned long, ...);
static int (*realFstat)(int, struct stat*);
static int (*realFstatat)(int, const char*, struct stat*, int);

static void Trace(const char* format, ...) {
    if (tracePath == NULL) return;
    FILE* file = fopen(tracePath, "ae");
    if (file == NULL) return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(file, format, arguments);
    va_end(arguments);
    fputc('\n', file);
    fclose(file);
}

static void Fail(const char* description, const char* message, int line) {
    fprintf(stderr, "emulated_v4l2: %s:%d: %s\n", description, line, message);
    abort();
}

// "640x480" into a size; 0 when the text is not one.
static int ParseSize(const char* text, struct Size* size) {
    char* end = NULL;
    const unsigned long width = strtoul(text, &end, 10);
    if (end == text || *end != 'x') return 0;
    const char* heightText = end + 1;
    const unsigned long height = strtoul(heightText, &end, 10);
    if (end == heightText || *end != '\0' || width == 0 || height == 0) return 0;
    size->width = (uint32_t)width;
    size->height = (uint32_t)height;
    return 1;
}

static void ParseFormat(struct Camera* camera, char* values, const char* description, int line) {
    if (camera->formatCount == kMaxFormats) Fail(description, "too many formats", line);
    struct Format* format = &camera->formats[camera->formatCount++];
    const char* fourcc = strtok(values, " \t");
    if (fourcc == NULL || strlen(fourcc) != 4) Fail(description, "format needs a fourcc", line);
    format->pixelFormat = v4l2_fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    for (const char* word = strtok(NULL, " \t"); word != NULL; word = strtok(NULL, " \t")) {
        if (format->sizeCount == kMaxSizes) Fail(description, "too many sizes", line);
        if (!ParseSize(word, &format->sizes[format->sizeCount++])) {
            Fail(description, "a size reads <width>x<height>", line);
        }
    }
    // Wine 8 reads past the list of a format without sizes.
    if (format->sizeCount == 0) Fail(description, "a format needs at least one size", line);
}

// The initial format of a camera: the first size of its first format.
static void ResetCurrentFormat(struct Camera* camera) {
    memset(&camera->current, 0, sizeof camera->current);
    camera->timePerFrame = (struct v4l2_fract){1, 30};
    if (camera->formatCount == 0 || camera->formats[0].sizeCount == 0) return;
    camera->current.pixelformat = camera->formats[0].pixelFormat;
    camera->current.width = camera->formats[0].sizes[0].width;
    camera->current.height = camera->formats[0].sizes[0].height;
    camera->current.field = V4L2_FIELD_NONE;
}

static void ResolveRealFunctions(void) {
    realOpenat = dlsym(RTLD_NEXT, "openat");
    realClose = dlsym(RTLD_NEXT, "close");
    realIoctl = dlsym(RTLD_NEXT, "ioctl");
    realFstat = dlsym(RTLD_NEXT, "fstat");
    realFstatat = dlsym(RTLD_NEXT, "fstatat");
}

// Read when a node is first looked for, so that a process that never looks for one (such as a
// Wine service that outlives the test and its description file) never reads it.
static void ReadDescription(void) {
    tracePath = getenv("LENSPROBE_EMULATED_CAMERAS_TRACE");
    const char* description = getenv("LENSPROBE_EMULATED_CAMERAS");
    if (description == NULL) return;  // no cameras
    FILE* file = fopen(description, "re");
    if (file == NULL) Fail(description, strerror(errno), 0);
    char text[512];
    struct Camera* camera = NULL;
    for (int line = 1; fgets(text, sizeof text, file) != NULL; ++line) {
        text[strcspn(text, "\r\n")] = '\0';
        if (text[0] == '#' || text[0] == '\0') continue;
        char* value = strchr(text, ' ');
        if (value == NULL) Fail(description, "a line reads <key> <value>", line);
        *value++ = '\0';
        if (strcmp(text, "camera") == 0) {
            const long node = strtol(value, NULL, 10);
            if (node < 0 || node >= kMaxCameras) Fail(description, "nodes are 0 to 9", line);
            camera = &cameras[node];
            camera->described = 1;
            camera->opensAllowed = -1;
            continue;
        }
        if (camera == NULL) Fail(description, "camera <node> comes first", line);
        if (strcmp(text, "name") == 0) {
            if (strlen(value) >= sizeof camera->name) Fail(description, "name too long", line);
            strcpy(camera->name, value);
        } else if (strcmp(text, "format") == 0) {
            ParseFormat(camera, value, description, line);
        } else if (strcmp(text, "opens") == 0) {
            camera->opensAllowed = strtol(value, NULL, 10);
        } else {
            Fail(description, "unknown key", line);
        }
    }
    fclose(file);
    for (int node = 0; node < kMaxCameras; ++node) ResetCurrentFormat(&cameras[node]);
}

static void Resolve(void) {
    pthread_once(&resolved, ResolveRealFunctions);
}

static void Describe(void) {
    pthread_once(&described, ReadDescription);
}

// The node number of a path /dev/video<N>, or -1 for other paths.
static int NodeOfPath(const char* path) {
    static const char kPrefix[] = "/dev/video";
    if (path == NULL || strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    const char* digits = path + sizeof kPrefix - 1;
    if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits)) return -1;
    if (strlen(digits) > 3) return kMaxCameras;  // some number without a camera
    return atoi(digits);
}

static int IsPresent(int node) {
    if (node < 0 || node >= kMaxCameras || !cameras[node].described) return 0;
    return cameras[node].opensAllowed < 0 || cameras[node].opensMade < cameras[node].opensAllowed;
}

static int CameraOfDescriptor(int descriptor) {
    if (descriptor < 0 || descriptor >= kMaxDescriptors) return -1;
    return cameraOfDescriptor[descriptor] - 1;
}

static void FillStat(int node, struct stat* status) {
    memset(status, 0, sizeof *status);
    status->st_mode = S_IFCHR | 0660;
    status->st_rdev = makedev(81, (unsigned)node);
    status->st_nlink = 1;
    status->st_blksize = 4096;
}

// stat, lstat and fstatat of a node path: 0, or -1 with errno.
static int StatNode(int node, struct stat* status) {
    Describe();
    pthread_mutex_lock(&lock);
    const int present = IsPresent(node);
    pthread_mutex_unlock(&lock);
    Trace("stat /dev/video%d: %s", node, present ? "present" : "absent");
    if (!present) {
        errno = ENOENT;
        return -1;
    }
    FillStat(node, status);
    return 0;
}

static int OpenNode(int node, int flags) {
    Describe();
    pthread_mutex_lock(&lock);
    int descriptor = -1;
    if (IsPresent(node)) {
        descriptor = realOpenat(AT_FDCWD, "/dev/null", O_RDWR | (flags & O_CLOEXEC));
        if (descriptor >= kMaxDescriptors) {
            realClose(descriptor);
            descriptor = -1;
            errno = EMFILE;
        } else if (descriptor >= 0) {
            cameraOfDescriptor[descriptor] = (signed char)(node + 1);
            ++cameras[node].opensMade;
        }
    } else {
        errno = ENOENT;
    }
    pthread_mutex_unlock(&lock);
    Trace("open /dev/video%d: %d", node, descriptor);
    return descriptor;
}

static int IsOfferedSize(const struct Format* format, uint32_t width, uint32_t height) {
    for (int i = 0; i < format->sizeCount; ++i) {
        if (format->sizes[i].width == width && format->sizes[i].height == height) return 1;
    }
    return 0;
}

// What the camera makes of a requested format, as a driver's TRY_FMT does: an offered pixel
// format stays (else the first one is taken), and a size it does not offer becomes its first size.
static void AdjustFormat(const struct Camera* camera, struct v4l2_pix_format* requested) {
    const struct Format* format = &camera->formats[0];
    for (int i = 0; i < camera->formatCount; ++i) {
        if (camera->formats[i].pixelFormat == requested->pixelformat) format = &camera->formats[i];
    }
    requested->pixelformat = format->pixelFormat;
    if (!IsOfferedSize(format, requested->width, requested->height) && format->sizeCount > 0) {
        requested->width = format->sizes[0].width;
        requested->height = format->sizes[0].height;
    }
    const uint32_t bytesPerPixel = format->pixelFormat == V4L2_PIX_FMT_BGR24 ? 3 : 2;
    requested->field = V4L2_FIELD_NONE;
    requested->bytesperline = requested->width * bytesPerPixel;
    requested->sizeimage = requested->bytesperline * requested->height;
    requested->colorspace = V4L2_COLORSPACE_SRGB;
}

static int QueryCapability(const struct Camera* camera, int node, struct v4l2_capability* cap) {
    memset(cap, 0, sizeof *cap);
    strcpy((char*)cap->driver, "emulated");
    memcpy(cap->card, camera->name, sizeof camera->name);
    snprintf((char*)cap->bus_info, sizeof cap->bus_info, "emulated:%d", node);
    cap->version = 0x060100;
    cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

static int EnumerateFormat(const struct Camera* camera, struct v4l2_fmtdesc* description) {
    if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
        description->index >= (uint32_t)camera->formatCount) {
        return EINVAL;
    }
    const uint32_t pixelFormat = camera->formats[description->index].pixelFormat;
    const uint32_t index = description->index;
    memset(description, 0, sizeof *description);
    description->index = index;
    description->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    description->pixelformat = pixelFormat;
    memcpy(description->description, &pixelFormat, sizeof pixelFormat);
    return 0;
}

static int EnumerateFrameSize(const struct Camera* camera, struct v4l2_frmsizeenum* size) {
    for (int i = 0; i < camera->formatCount; ++i) {
        const struct Format* format = &camera->formats[i];
        if (format->pixelFormat != size->pixel_format) continue;
        if (size->index >= (uint32_t)format->sizeCount) return EINVAL;
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = format->sizes[size->index].width;
        size->discrete.height = format->sizes[size->index].height;
        return 0;
    }
    return EINVAL;
}

static int EnumerateFrameInterval(const struct Camera* camera, struct v4l2_frmivalenum* interval) {
    for (int i = 0; i < camera->formatCount; ++i) {
        const struct Format* format = &camera->formats[i];
        if (format->pixelFormat != interval->pixel_format) continue;
        if (interval->index != 0 || !IsOfferedSize(format, interval->width, interval->height)) {
            return EINVAL;
        }
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = (struct v4l2_fract){1, 30};
        return 0;
    }
    return EINVAL;
}

static int StreamParameters(struct Camera* camera, struct v4l2_streamparm* parameters, int set) {
    if (parameters->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
    struct v4l2_captureparm* capture = &parameters->parm.capture;
    if (set && capture->timeperframe.numerator != 0 && capture->timeperframe.denominator != 0) {
        camera->timePerFrame = capture->timeperframe;
    }
    memset(capture, 0, sizeof *capture);
    capture->capability = V4L2_CAP_TIMEPERFRAME;
    capture->timeperframe = camera->timePerFrame;
    return 0;
}

// The answer of a camera to one request: 0 or an errno value.
static int Answer(int node, uint32_t request, void* argument) {
    struct Camera* camera = &cameras[node];
    switch (request) {
        case (uint32_t)VIDIOC_QUERYCAP:
            return QueryCapability(camera, node, argument);
        case (uint32_t)VIDIOC_ENUM_FMT:
            return EnumerateFormat(camera, argument);
        case (uint32_t)VIDIOC_ENUM_FRAMESIZES:
            return EnumerateFrameSize(camera, argument);
        case (uint32_t)VIDIOC_ENUM_FRAMEINTERVALS:
            return EnumerateFrameInterval(camera, argument);
        case (uint32_t)VIDIOC_G_FMT:
        case (uint32_t)VIDIOC_TRY_FMT:
        case (uint32_t)VIDIOC_S_FMT: {
            struct v4l2_format* format = argument;
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
            if (request == (uint32_t)VIDIOC_G_FMT) {
                format->fmt.pix = camera->current;
                return 0;
            }
            AdjustFormat(camera, &format->fmt.pix);
            if (request == (uint32_t)VIDIOC_S_FMT) camera->current = format->fmt.pix;
            return 0;
        }
        case (uint32_t)VIDIOC_G_PARM:
            return StreamParameters(camera, argument, 0);
        case (uint32_t)VIDIOC_S_PARM:
            return StreamParameters(camera, argument, 1);
        default:
            return ENOTTY;
    }
}

// open and openat: a node path opens the camera, any other goes to the C library.
static int OpenAt(int directory, const char* path, int flags, mode_t mode) {
    Resolve();
    const int node = NodeOfPath(path);
    if (node >= 0) return OpenNode(node, flags);
    return realOpenat(directory, path, flags, mode);
}

// The mode argument is there when flags ask for a new file.
#define MODE_ARGUMENT(flags)                   \
    mode_t mode = 0;                           \
    if ((flags) & (O_CREAT | O_TMPFILE)) {     \
        va_list arguments;                     \
        va_start(arguments, flags);            \
        mode = (mode_t)va_arg(arguments, int); \
        va_end(arguments);                     \
    }

int open(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return OpenAt(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return OpenAt(directory, path, flags, mode);
}

int close(int descriptor) {
    Resolve();
    pthread_mutex_lock(&lock);
    const int node = CameraOfDescriptor(descriptor);
    if (node >= 0) cameraOfDescriptor[descriptor] = 0;
    pthread_mutex_unlock(&lock);
    if (node >= 0) Trace("close /dev/video%d", node);
    return realClose(descriptor);
}

int ioctl(int descriptor, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    Resolve();
    pthread_mutex_lock(&lock);
    const int node = CameraOfDescriptor(descriptor);
    const int error = node >= 0 ? Answer(node, (uint32_t)request, argument) : 0;
    pthread_mutex_unlock(&lock);
    if (node < 0) return realIoctl(descriptor, request, argument);
    Trace("ioctl /dev/video%d %08x: %d", node, (unsigned)(uint32_t)request, error);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

// stat and lstat are fstatat relative to the working directory (a node is no link either way).
int fstatat(int directory, const char* path, struct stat* status, int flags) {
    Resolve();
    const int node = NodeOfPath(path);
    return node >= 0 ? StatNode(node, status) : realFstatat(directory, path, status, flags);
}

int fstatat64(int directory, const char* path, struct stat64* status, int flags) {
    return fstatat(directory, path, (struct stat*)status, flags);
}

int stat(const char* path, struct stat* status) {
    return fstatat(AT_FDCWD, path, status, 0);
}

int stat64(const char* path, struct stat64* status) {
    return fstatat(AT_FDCWD, path, (struct stat*)status, 0);
}

int lstat(const char* path, struct stat* status) {
    return fstatat(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}

int lstat64(const char* path, struct stat64* status) {
    return fstatat(AT_FDCWD, path, (struct stat*)status, AT_SYMLINK_NOFOLLOW);
}

int fstat(int descriptor, struct stat* status) {
    Resolve();
    pthread_mutex_lock(&lock);
    const int node = CameraOfDescriptor(descriptor);
    pthread_mutex_unlock(&lock);
    if (node < 0) return realFstat(descriptor, status);
    FillStat(node, status);
    return 0;
}

int fstat64(int descriptor, struct stat64* status) {
    return fstat(descriptor, (struct stat*)status);
}
