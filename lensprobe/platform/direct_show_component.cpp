/*
 * Implements the DirectShow filter graph. Each listing or add enumerates the video input category
 * afresh, so a device index refers to the enumerator's current order. Adding binds a device's
 * moniker to a filter, puts it in the graph and remembers it as inputDevice. The formats are then
 * read from that filter's capture pin, one record per stream capability. ReadInputDeviceFormats
 * therefore needs a prior AddVideoInputDevice, and RemoveAllFilters empties the graph and clears
 * inputDevice again.
 */
#include "direct_show_component.h"

#include <cstdlib>
#include <string>

namespace lensprobe {

namespace {

// The monikers of the video input devices, in the enumerator's order.
std::vector<ComRef<IMoniker>> VideoInputMonikers() {
    ComRef<ICreateDevEnum> deviceEnumerator;
    // Failing to create the system device enumerator throws, whereas an empty category gives an
    // empty list.
    ThrowIfFailed(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICreateDevEnum, deviceEnumerator.ReceiveVoid()),
                  "CoCreateInstance(SystemDeviceEnum)");
    ComRef<IEnumMoniker> monikers;
    const HRESULT result = deviceEnumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory,
                                                                   monikers.Receive(), 0);
    // S_FALSE (an empty category) comes without an enumerator: anything but S_OK means no devices.
    if (result != S_OK || !monikers) return {};
    std::vector<ComRef<IMoniker>> devices;
    for (;;) {
        ComRef<IMoniker> moniker;
        ULONG fetched = 0;
        // Monikers are fetched one at a time until the enumerator reports anything other than
        // exactly one.
        if (monikers->Next(1, moniker.Receive(), &fetched) != S_OK || fetched != 1) break;
        devices.push_back(std::move(moniker));
    }
    return devices;
}

// Returns an empty name when the property bag cannot be bound or holds no string FriendlyName, so
// a nameless device still keeps its place in the list.
std::string FriendlyName(IMoniker& moniker) {
    ComRef<IPropertyBag> properties;
    if (FAILED(
            moniker.BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.ReceiveVoid()))) {
        return {};
    }
    VARIANT value;
    VariantInit(&value);
    std::string name;
    if (SUCCEEDED(properties->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) {
        name = Utf8FromWide(value.bstrVal);
    }
    // Frees the BSTR that Read allocated, and is harmless when Read left the variant empty.
    VariantClear(&value);
    return name;
}

// A pin counts as capturing only if it reports a pin category of exactly GUID size that equals
// PIN_CATEGORY_CAPTURE; a pin without IKsPropertySet is not a capture pin.
bool IsCapturePin(IPin& pin) {
    ComRef<IKsPropertySet> properties;
    if (FAILED(pin.QueryInterface(IID_IKsPropertySet, properties.ReceiveVoid()))) return false;
    GUID category{};
    DWORD returned = 0;
    return SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0,
                                     &category, sizeof category, &returned)) &&
           returned == sizeof category && IsEqualGUID(category, PIN_CATEGORY_CAPTURE);
}

// The filter's capture output pin, or its first output pin when none says it captures.
ComRef<IPin> CapturePin(IBaseFilter& filter) {
    ComRef<IEnumPins> pins;
    ThrowIfFailed(filter.EnumPins(pins.Receive()), "IBaseFilter::EnumPins");
    ComRef<IPin> firstOutput;
    for (;;) {
        ComRef<IPin> pin;
        if (pins->Next(1, pin.Receive(), nullptr) != S_OK) break;
        PIN_DIRECTION direction;
        // Input pins and pins whose direction cannot be read are passed over.
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        if (IsCapturePin(*pin.Get())) return pin;
        // Only the first output pin is kept as the fallback, for the case where no pin reports the
        // capture category.
        if (!firstOutput) firstOutput = pin;
    }
    if (!firstOutput) throw CameraServiceError("the video input device has no output pin");
    return firstOutput;
}

// Releases everything GetStreamCaps allocated: the format block, the optional IUnknown and the
// structure itself.
void FreeMediaType(AM_MEDIA_TYPE* mediaType) {
    if (mediaType == nullptr) return;
    if (mediaType->cbFormat != 0) CoTaskMemFree(mediaType->pbFormat);
    if (mediaType->pUnk != nullptr) mediaType->pUnk->Release();
    CoTaskMemFree(mediaType);
}

// Width and height of a video format; an empty record for formats that carry no bitmap header.
FormatRecord ReadFormat(const AM_MEDIA_TYPE& mediaType) {
    const BITMAPINFOHEADER* header = nullptr;
    // Both branches require cbFormat to cover the whole header structure before bmiHeader is read;
    // any other format type yields the empty record.
    if (mediaType.pbFormat == nullptr) return {};
    if (IsEqualGUID(mediaType.formattype, FORMAT_VideoInfo) &&
        mediaType.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        header = &reinterpret_cast<const VIDEOINFOHEADER*>(mediaType.pbFormat)->bmiHeader;
    } else if (IsEqualGUID(mediaType.formattype, FORMAT_VideoInfo2) &&
               mediaType.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        header = &reinterpret_cast<const VIDEOINFOHEADER2*>(mediaType.pbFormat)->bmiHeader;
    }
    if (header == nullptr) return {};
    // A negative height marks a top-down bitmap; the frame is as high either way.
    return {header->biWidth, std::llabs(static_cast<long long>(header->biHeight))};
}

}  // namespace

DirectShowGraph::DirectShowGraph() {
    ThrowIfFailed(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.ReceiveVoid()),
                  "CoCreateInstance(FilterGraph)");
}

std::vector<std::string> DirectShowGraph::ListVideoInputDevices() {
    std::vector<std::string> names;
    for (const ComRef<IMoniker>& moniker : VideoInputMonikers())
        names.push_back(FriendlyName(*moniker.Get()));
    return names;
}

std::string DirectShowGraph::AddVideoInputDevice(int deviceIndex) {
    const std::vector<ComRef<IMoniker>> monikers = VideoInputMonikers();
    // The index is checked against a fresh enumeration, not against an earlier
    // ListVideoInputDevices result.
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(monikers.size())) {
        throw CameraServiceError("no video input device with index " + std::to_string(deviceIndex));
    }
    ComRef<IBaseFilter> filter;
    ThrowIfFailed(monikers[deviceIndex]->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                      filter.ReceiveVoid()),
                  "IMoniker::BindToObject");
    ThrowIfFailed(graph->AddFilter(filter.Get(), L"Video Input"), "IGraphBuilder::AddFilter");
    // Set only after AddFilter succeeds, so a failed add leaves the previous inputDevice in place.
    inputDevice = filter;
    return FriendlyName(*monikers[deviceIndex].Get());
}

std::vector<FormatRecord> DirectShowGraph::ReadInputDeviceFormats() {
    if (!inputDevice) throw CameraServiceError("the graph has no video input device");
    ComRef<IPin> pin = CapturePin(*inputDevice.Get());
    ComRef<IAMStreamConfig> config;
    ThrowIfFailed(pin->QueryInterface(IID_IAMStreamConfig, config.ReceiveVoid()),
                  "IPin::QueryInterface(IAMStreamConfig)");
    int count = 0;
    int capabilitySize = 0;
    ThrowIfFailed(config->GetNumberOfCapabilities(&count, &capabilitySize),
                  "GetNumberOfCapabilities");
    // At least one byte, so that data() points to storage even when the reported capability size
    // is zero or negative.
    std::vector<BYTE> capabilities(static_cast<size_t>(std::max(capabilitySize, 0)) + 1);
    std::vector<FormatRecord> formats;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mediaType = nullptr;
        ThrowIfFailed(config->GetStreamCaps(i, &mediaType, capabilities.data()), "GetStreamCaps");
        // Each capability yields one record in the order of its index, including empty records for
        // formats without a bitmap header.
        formats.push_back(ReadFormat(*mediaType));
        FreeMediaType(mediaType);
    }
    return formats;
}

void DirectShowGraph::RemoveAllFilters() {
    ComRef<IEnumFilters> filters;
    ThrowIfFailed(graph->EnumFilters(filters.Receive()), "IFilterGraph::EnumFilters");
    // Removing changes the graph under the enumerator, so collect first.
    std::vector<ComRef<IBaseFilter>> members;
    for (;;) {
        ComRef<IBaseFilter> filter;
        if (filters->Next(1, filter.Receive(), nullptr) != S_OK) break;
        members.push_back(std::move(filter));
    }
    for (const ComRef<IBaseFilter>& filter : members) {
        ThrowIfFailed(graph->RemoveFilter(filter.Get()), "IFilterGraph::RemoveFilter");
    }
    // After this, ReadInputDeviceFormats throws until a device is added again.
    inputDevice.Reset();
}

std::unique_ptr<FilterGraph> DirectShowComponent::CreateGraph() {
    return std::make_unique<DirectShowGraph>();
}

}  // namespace lensprobe
