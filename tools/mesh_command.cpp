// jobcore-run mesh: imports a glTF model with the mesh-import jobs and reports what it converted;
// writes it as OBJ, its skin weights as CSV, and a preview figure.
#include <cstdio>
#include <filesystem>
#include <new>

#include "app/gltf_file.h"
#include "app/model_preview.h"
#include "app/obj_output.h"
#include "app/output_file.h"
#include "app/scene_import.h"
#include "tools/commands.h"

namespace tools {

namespace {

// Only the three triangle modes are named; any other value prints "other".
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

// The model imported; its failures named after the file.
app::ImportedModel Import(const std::string& path, app::Placement placement) {
    // Loading stays outside the try, so its errors pass through unchanged; only conversion errors
    // and running out of memory get the "cannot convert" prefix.
    const tinygltf::Model source = app::LoadGltf(path);
    try {
        return app::ImportModel(source, placement);
    } catch (const WorkError& error) {
        throw WorkError("cannot convert " + path + ": " + error.what());
    } catch (const std::bad_alloc&) {
        throw WorkError("cannot convert " + path + ": not enough memory");
    }
}

int RunMesh(const CommandLine& commandLine) {
    // Exactly one positional argument is taken; none or several is a usage error.
    if (commandLine.positional().size() != 1)
        throw UsageError("mesh takes one model file (.gltf, .glb or .vrm)");
    const std::string path = commandLine.positional()[0];
    const app::Placement placement =
        commandLine.Has("mesh-space") ? app::Placement::MeshSpace : app::Placement::Scene;
    // Checked before the model is loaded, so a bad --png fails at once.
    if (commandLine.Has("png") && app::IsStandardOutputPath(commandLine.Text("png")))
        throw UsageError("--png writes a picture and an .svg beside it, not standard output");
    // Done before anything is printed: by the --obj help text, a "-" for a data file sends the
    // printed report to standard error.
    app::GiveStandardOutputToData({commandLine.Text("obj"), commandLine.Text("weights")});
    const app::ImportedModel model = Import(path, placement);
    // Refused after import but before any file is written, so a missing skin leaves no partial
    // outputs.
    if (commandLine.Has("weights") && !model.hasSkinWeights())
        throw WorkError("cannot write " + app::OutputName(commandLine.Text("weights")) + ": " +
                        path + " has no primitive with skin weights (JOINTS_0 and WEIGHTS_0)");
    for (const std::string& note : model.notes)
        std::fprintf(stderr, "jobcore-run mesh: %s: %s\n", path.c_str(), note.c_str());

    // Counts each converted mesh once, while instances counts every drawing of it.
    size_t primitives = 0;
    for (const app::ImportedMesh& mesh : model.meshes) primitives += mesh.primitives.size();
    std::printf("%s: %zu mesh(es), %zu primitive(s) converted; %zu %s\n", path.c_str(),
                model.meshes.size(), primitives, model.instances.size(),
                placement == app::Placement::Scene ? "node(s) of the scene draw them"
                                                   : "mesh(es) written in their own space");
    for (const app::ImportedMesh& mesh : model.meshes)
        for (const app::ImportedPrimitive& primitive : mesh.primitives)
            std::printf("  mesh %d '%s', primitive %d: %s, %d vertices -> %zu triangles%s%s%s\n",
                        mesh.source, mesh.name.c_str(), primitive.source, ModeName(primitive.mode),
                        primitive.vertexCount, primitive.triangles.size() / 3,
                        primitive.normals.empty() ? "" : ", normals",
                        primitive.texCoords0.empty() ? "" : ", texture coordinates",
                        primitive.influences.empty() ? "" : ", skin weights");
    // These totals add up every instance, so a mesh drawn by two nodes counts twice here but once
    // in the line above.
    std::printf("total: %lld vertices, %lld triangles\n",
                static_cast<long long>(model.vertexCount()),
                static_cast<long long>(model.triangleCount()));
    if (commandLine.Has("obj")) {
        app::WriteObj(commandLine.Text("obj"), model);
        std::printf("wrote %s\n", app::OutputName(commandLine.Text("obj")).c_str());
    }
    if (commandLine.Has("weights")) {
        app::WriteSkinWeightsCsv(commandLine.Text("weights"), model);
        std::printf("wrote %s\n", app::OutputName(commandLine.Text("weights")).c_str());
    }
    if (commandLine.Has("png")) {
        const std::filesystem::path png = commandLine.Text("png");
        // The SVG sits beside the PNG: out/model.png gives out/model.svg, and a name without an
        // extension gets .svg appended.
        const std::filesystem::path svg = std::filesystem::path(png).replace_extension(".svg");
        const app::Figure figure =
            app::ModelPreviewFigure(model, std::filesystem::path(path).filename().string());
        app::WriteFigurePng(figure, png.string());
        app::WriteFigureSvg(figure, svg.string());
        std::printf("wrote %s and %s\n", png.c_str(), svg.c_str());
    }
    return 0;
}

}  // namespace

// Registers the command with its name, argument synopsis, description, its four options (name,
// value placeholder, help) and RunMesh as the function that runs it.
Command MeshCommand() {
    return {
        "mesh",
        "FILE.gltf|FILE.glb|FILE.vrm",
        "convert a glTF 2.0 model's meshes with the mesh-import jobs (positions and normals "
        "mirrored in x, texture v flipped, strips and fans to lists with reversed winding, "
        "skin weights sorted), placed as the scene's nodes draw them",
        {{"obj", "FILE",
          "write the converted model as OBJ, in the engine's space (- for standard output; what "
          "is printed otherwise then goes to standard error); a node whose transform overflows "
          "float, or a skinned vertex whose weights are all 0, is refused",
          ""},
         {"mesh-space", "",
          "write every mesh once as it lies in its own space, without the scene's transforms", ""},
         {"weights", "FILE",
          "write each skinned vertex's four joints and weights after conversion as CSV (- for "
          "standard output)",
          ""},
         {"png", "PICTURE.png",
          "draw a preview of the converted model, front and side views of its triangles as "
          "placed (flat-shaded and lit, back faces in orange), with its counts in the title; the "
          "same figure goes beside it as PICTURE.svg",
          ""}},
        RunMesh};
}

}  // namespace tools
