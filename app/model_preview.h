// A preview of an imported model as a figure: a front and a side view of its triangles as the
// scene places them, in the engine's space, flat-shaded and lit, drawn far to near. Faces that
// turn their back to the viewer are coloured apart, so a model turned inside out, or mirrored the
// wrong way, shows at once.
#pragma once

#include <string>

#include "app/figure.h"
#include "app/imported_model.h"

namespace app {

constexpr Rgb kFrontFaceColour = 0x7fa7d9;
constexpr Rgb kBackFaceColour = 0xe8743b;

// source: what was converted (a file name), for the title with the counts.
Figure ModelPreviewFigure(const ImportedModel& model, const std::string& source);

}  // namespace app
