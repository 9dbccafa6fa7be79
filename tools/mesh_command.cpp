// jobcore-run mesh: imports a glTF model with the mesh-import jobs and reports what it converted.
#include <cstdio>

#include "tools/commands.h"
#include "tools/model_import.h"

namespace tools {

namespace {

const char* ModeName(int mode) {
    switch (mode) {
        case TINYGLTF_MODE_TRIANGLES:
            return "triangle list";
        case TINYGLTF_MODE_TRIANGLE_STRIP:
            return "triangle strip";
        case TINYGLTF_MODE_TRIANGLE_FAN:
            return "triangle fan";
    }
    return "other";
}

int RunMesh(const CommandLine& commandLine) {
    if (commandLine.positional().size() != 1)
        throw UsageError("mesh takes one model file (.gltf or .glb)");
    const std::string path = commandLine.positional()[0];
    const tinygltf::Model source = LoadGltf(path);
    const ImportedModel model = ImportModel(source);
    std::printf("%s: %zu mesh(es), %zu primitive(s)\n", path.c_str(), source.meshes.size(),
                model.primitives.size());
    for (size_t p = 0; p < model.primitives.size(); ++p) {
        const ImportedPrimitive& primitive = model.primitives[p];
        std::printf("  primitive %zu: %s, %d vertices -> %zu triangles%s%s%s\n", p,
                    ModeName(primitive.mode), primitive.vertexCount, primitive.triangles.size() / 3,
                    primitive.normals.empty() ? "" : ", normals",
                    primitive.texCoords0.empty() ? "" : ", texture coordinates",
                    primitive.influences.empty() ? "" : ", skin weights");
    }
    std::printf("total: %d vertices, %d triangles\n", model.vertexCount(), model.triangleCount());
    if (commandLine.Has("obj")) {
        WriteObj(commandLine.Text("obj"), model);
        std::printf("wrote %s\n", commandLine.Text("obj").c_str());
    }
    return 0;
}

}  // namespace

Command MeshCommand() {
    return {"mesh",
            "FILE.gltf|FILE.glb",
            "convert a glTF model's accessors and indices with the mesh-import jobs (positions and "
            "normals "
            "mirrored, texture v flipped, strips and fans to lists with reversed winding, skin "
            "weights sorted)",
            {{"obj", "FILE", "write the converted model as OBJ, in the engine's space", ""}},
            RunMesh};
}

}  // namespace tools
