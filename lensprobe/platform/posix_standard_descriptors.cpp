#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "standard_descriptors.h"

namespace lensprobe {

namespace {

// True when the descriptor was closed; it is then /dev/null, if that can be opened.
bool OccupyIfClosed(int descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) return false;
    const int nullDevice = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // The lower standard descriptors are open by now, so this one is the lowest free.
    if (nullDevice > descriptor) {
        dup2(nullDevice, descriptor);
        close(nullDevice);
    }
    return true;
}

}  // namespace

ClosedStandardDescriptors OccupyClosedStandardDescriptors() {
    ClosedStandardDescriptors closed;
    closed.input = OccupyIfClosed(STDIN_FILENO);
    closed.output = OccupyIfClosed(STDOUT_FILENO);
    closed.error = OccupyIfClosed(STDERR_FILENO);
    return closed;
}

}  // namespace lensprobe
