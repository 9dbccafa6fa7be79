#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "standard_descriptors.h"

namespace lensprobe {

namespace {

// True when the process got no handle for this standard stream; the C runtime's descriptor is
// then NUL, if that can be opened.
bool OccupyIfClosed(int descriptor, DWORD standardHandle) {
    const HANDLE handle = GetStdHandle(standardHandle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return false;
    const int nullDevice = _open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
    if (nullDevice >= 0 && nullDevice != descriptor) {
        _dup2(nullDevice, descriptor);
        _close(nullDevice);
    }
    return true;
}

}  // namespace

ClosedStandardDescriptors OccupyClosedStandardDescriptors() {
    ClosedStandardDescriptors closed;
    closed.input = OccupyIfClosed(0, STD_INPUT_HANDLE);
    closed.output = OccupyIfClosed(1, STD_OUTPUT_HANDLE);
    closed.error = OccupyIfClosed(2, STD_ERROR_HANDLE);
    return closed;
}

}  // namespace lensprobe
