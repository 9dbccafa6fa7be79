// Writing imported models: Wavefront OBJ, and the skin weights as CSV.
#pragma once

#include <string>

#include "app/imported_model.h"

namespace app {

// Writes the model as Wavefront OBJ in the engine's space: one object per instance, its vertices
// placed by the instance. Throws WorkError.
void WriteObj(const std::string& path, const ImportedModel& model);

// Writes, per vertex of every primitive with skin influences, its four joints and weights after
// conversion as CSV. Throws WorkError.
void WriteSkinWeightsCsv(const std::string& path, const ImportedModel& model);
}  // namespace app
