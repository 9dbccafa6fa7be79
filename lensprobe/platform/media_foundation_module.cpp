/*
 * Loads Media Foundation from the system directory at run time, starts it, and lists video capture
 * devices and their frame sizes. ListDevices keeps each device's activation object in devices, by
 * index, so ListResolutions must follow it and accepts only indices from that last listing. For
 * each call, ListResolutions activates the chosen device through ActiveSource, walks the media
 * types of every stream and collects their distinct frame sizes. The destructor undoes the
 * constructor's work in reverse order.
 */
#include "media_foundation_module.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/frame_size_list.h"

namespace lensprobe {

namespace {

template <typename Function>
Function LoadFunction(HMODULE library, const char* name) {
    // A library that did not load gives the same error as a missing export. The cast through void*
    // converts between the two function pointer types.
    const FARPROC address = library != nullptr ? GetProcAddress(library, name) : nullptr;
    if (address == nullptr) throw CameraServiceError(std::string("Media Foundation lacks ") + name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// Releases a media source and the object behind its activation when leaving scope.
class ActiveSource {
  public:
    // If activation throws, no destructor runs, so a source that failed to activate is never shut
    // down.
    ActiveSource(IMFActivate& activate) : activate(activate) {
        ThrowIfFailed(activate.ActivateObject(__uuidof(IMFMediaSource), source.ReceiveVoid()),
                      "IMFActivate::ActivateObject");
    }
    ~ActiveSource() {
        // Runs whenever the scope ends, including when a later step of ListResolutions throws. The
        // media source is shut down before its activation object.
        source->Shutdown();
        activate.ShutdownObject();
    }
    ActiveSource(const ActiveSource&) = delete;
    ActiveSource& operator=(const ActiveSource&) = delete;
    IMFMediaSource* operator->() const { return source.Get(); }

  private:
    IMFActivate& activate;
    ComRef<IMFMediaSource> source;
};

}  // namespace

MediaFoundationModule::MediaFoundationModule() {
    try {
        // Only the system directory is searched, never the application's.
        platformLibrary = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        sourceLibrary = LoadLibraryExW(L"mf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (platformLibrary == nullptr || sourceLibrary == nullptr) {
            throw CameraServiceError("Media Foundation is not installed");
        }
        startup = LoadFunction<decltype(startup)>(platformLibrary, "MFStartup");
        shutdown = LoadFunction<decltype(shutdown)>(platformLibrary, "MFShutdown");
        createAttributes =
            LoadFunction<decltype(createAttributes)>(platformLibrary, "MFCreateAttributes");
        enumDeviceSources =
            LoadFunction<decltype(enumDeviceSources)>(sourceLibrary, "MFEnumDeviceSources");
        // started is set only once MFStartup has succeeded, so the destructor calls MFShutdown
        // only when startup happened.
        ThrowIfFailed(startup(MF_VERSION, MFSTARTUP_LITE), "MFStartup");
        started = true;
    } catch (...) {
        // A throwing constructor gets no destructor call, so whichever libraries did load are
        // freed here before the error is passed on.
        if (sourceLibrary != nullptr) FreeLibrary(sourceLibrary);
        if (platformLibrary != nullptr) FreeLibrary(platformLibrary);
        throw;
    }
}

MediaFoundationModule::~MediaFoundationModule() {
    // The activation objects are released first, while Media Foundation is still started and its
    // libraries are still loaded.
    devices.clear();
    if (started) shutdown();
    FreeLibrary(sourceLibrary);
    FreeLibrary(platformLibrary);
}

std::vector<std::string> MediaFoundationModule::ListDevices() {
    ComRef<IMFAttributes> attributes;
    // An attribute store with room for one attribute, the source type set next.
    ThrowIfFailed(createAttributes(attributes.Receive(), 1), "MFCreateAttributes");
    ThrowIfFailed(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID),
                  "IMFAttributes::SetGUID");
    // Both start empty: an implementation with no devices may answer S_OK and set neither (Wine
    // does), and the count alone is not trusted without the array.
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    ThrowIfFailed(enumDeviceSources(attributes.Get(), &found, &count), "MFEnumDeviceSources");
    // Take over every reference first, so that all are released whatever happens below.
    devices.clear();
    // Each pointer is taken into a ComRef without an extra reference, so each ComRef releases
    // exactly the reference the enumerator handed out. The null check covers a count given without
    // an array.
    for (UINT32 i = 0; i < count && found != nullptr; ++i) {
        ComRef<IMFActivate> device;
        *device.Receive() = found[i];
        devices.push_back(std::move(device));
    }
    // Frees only the array; the objects now belong to devices.
    CoTaskMemFree(found);

    std::vector<std::string> names;
    for (const ComRef<IMFActivate>& device : devices) {
        wchar_t* name = nullptr;
        UINT32 length = 0;
        const HRESULT result =
            device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, &length);
        // A name that cannot be read becomes an empty string, so names stays aligned with devices
        // by index.
        names.push_back(SUCCEEDED(result) ? Utf8FromWide(name) : std::string());
        CoTaskMemFree(name);
    }
    return names;
}

std::optional<std::vector<std::string>> MediaFoundationModule::ListResolutions(int deviceIndex) {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size())) {
        // Also thrown when ListDevices has not run yet, since devices is then empty.
        throw CameraServiceError("no video device with index " + std::to_string(deviceIndex));
    }
    ActiveSource source(*devices[deviceIndex].Get());
    ComRef<IMFPresentationDescriptor> presentation;
    ThrowIfFailed(source->CreatePresentationDescriptor(presentation.Receive()),
                  "IMFMediaSource::CreatePresentationDescriptor");
    DWORD streamCount = 0;
    ThrowIfFailed(presentation->GetStreamDescriptorCount(&streamCount), "GetStreamDescriptorCount");

    FrameSizeList sizes;  // distinct, in the order of the media types
    for (DWORD stream = 0; stream < streamCount; ++stream) {
        BOOL selected = FALSE;
        ComRef<IMFStreamDescriptor> descriptor;
        ThrowIfFailed(
            presentation->GetStreamDescriptorByIndex(stream, &selected, descriptor.Receive()),
            "GetStreamDescriptorByIndex");
        ComRef<IMFMediaTypeHandler> handler;
        ThrowIfFailed(descriptor->GetMediaTypeHandler(handler.Receive()), "GetMediaTypeHandler");
        DWORD typeCount = 0;
        ThrowIfFailed(handler->GetMediaTypeCount(&typeCount), "GetMediaTypeCount");
        for (DWORD type = 0; type < typeCount; ++type) {
            ComRef<IMFMediaType> mediaType;
            ThrowIfFailed(handler->GetMediaTypeByIndex(type, mediaType.Receive()),
                          "GetMediaTypeByIndex");
            // For example, 1280x720 is packed as (1280 << 32) | 720.
            UINT64 packed = 0;  // width in the high half, height in the low half
            // Media types without a frame size are skipped rather than failing the device.
            if (FAILED(mediaType->GetUINT64(MF_MT_FRAME_SIZE, &packed))) continue;
            sizes.Add({static_cast<UINT32>(packed >> 32), static_cast<UINT32>(packed)});
        }
    }
    return sizes.ResolutionStrings();
}

}  // namespace lensprobe
