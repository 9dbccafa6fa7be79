#pragma once

namespace lensprobe {

// Which of the standard descriptors were closed when the tool started.
struct ClosedStandardDescriptors {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Occupies each closed standard descriptor (0 to 2) with the null device (/dev/null, NUL on
// Windows). A closed descriptor is the lowest free one, so the next file opened (the log) would
// take it, and whatever was meant for that stream would go into the file. Call it first, before
// anything is opened.
ClosedStandardDescriptors OccupyClosedStandardDescriptors();

}  // namespace lensprobe
