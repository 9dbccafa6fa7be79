/*
 * Rebuilds a glTF model as a single binary glTF with one animation appended. The file's own JSON
 * is reparsed so its members keep their order, while the buffer bytes come from the already loaded
 * tinygltf model. GatherBuffers, GatherImages and AddAnimation each append to one shared byte
 * chunk and add views pointing into it, in that order. WriteAnimatedGlb then replaces the buffer
 * list with a single buffer covering the chunk, and writes the 12-byte header, the padded JSON
 * chunk and the BIN chunk before committing the output.
 */
#include "app/animated_glb.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "app/errors.h"
#include "app/node_tree.h"
#include "app/vrm_json.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

constexpr uint32_t kGlbMagic = 0x46546C67;   // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
constexpr int kFloat = 5126;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw WorkError("cannot read " + path + ": " + std::strerror(errno));
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw WorkError("cannot read " + path + ": " + std::strerror(errno));
    return bytes;
}

// Copies four bytes in host byte order; the caller must make sure at + 4 does not pass the end.
uint32_t Read32(const Bytes& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The JSON of a glTF file: a binary file's JSON chunk, or the whole file.
Json JsonOf(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    auto begin = bytes.begin(), end = bytes.end();
    // A GLB's JSON chunk starts at byte 20, after the 12-byte file header and the chunk's own
    // length and type words; anything shorter or without the magic is parsed whole as JSON text.
    if (bytes.size() >= 20 && Read32(bytes, 0) == kGlbMagic) {
        const uint32_t length = Read32(bytes, 12);
        // bytes.size() is at least 20 here, so the subtraction cannot wrap; a 100-byte file admits
        // a JSON length of at most 80.
        if (length > bytes.size() - 20)
            throw WorkError("cannot read " + path + ": its JSON chunk is cut short");
        begin += 20;
        end = begin + length;
    }
    // With exceptions off, bad JSON yields a discarded value instead of throwing, so the one
    // message below covers both bad syntax and a non-object root.
    Json json = Json::parse(begin, end, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw WorkError("cannot read " + path + ": its JSON is not a glTF object");
    return json;
}

// Appends bytes to the chunk at a 4-byte boundary (every component type's alignment); returns
// where they start.
size_t Append(Bytes& chunk, const unsigned char* bytes, size_t count) {
    // Pads with zeros up to the next multiple of 4 before appending: a chunk of 10 bytes grows to
    // 12, and the new bytes start at 12.
    chunk.resize((chunk.size() + 3) / 4 * 4, 0);
    const size_t start = chunk.size();
    chunk.insert(chunk.end(), bytes, bytes + count);
    return start;
}

// A URI's path as a file name: %XX escapes decoded.
std::string DecodedUri(const std::string& uri) {
    std::string path;
    for (size_t k = 0; k < uri.size(); ++k) {
        // An escape is decoded only when both following characters are hex digits; "a%20b" becomes
        // "a b", while a trailing "%2" is copied literally.
        if (uri[k] == '%' && k + 2 < uri.size() && std::isxdigit(uri[k + 1]) &&
            std::isxdigit(uri[k + 2])) {
            path += static_cast<char>(std::stoi(uri.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            path += uri[k];
        }
    }
    return path;
}

std::string MimeTypeOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The extension is compared after lower-casing, so "Skin.PNG" is PNG; an unknown extension
    // yields an empty string, which GatherImages rejects unless the image states its own mimeType.
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".webp") return "image/webp";
    if (extension == ".ktx2") return "image/ktx2";
    return {};
}

// Gathers every buffer into the chunk and points the buffer views at it, in place of buffer k at
// its new start.
void GatherBuffers(Json& json, const tinygltf::Model& model, Bytes& chunk) {
    std::vector<size_t> starts;
    // A copy of the array is taken, so the loop reads the original lengths while the JSON is
    // edited below.
    const Json buffers = json.value("buffers", Json::array());
    for (size_t k = 0; k < buffers.size(); ++k) {
        const size_t length = buffers[k].value("byteLength", size_t{0});
        // Buffer k of the JSON is matched to buffer k of the loaded model; if the model holds
        // fewer bytes than byteLength, the file cannot be rebuilt.
        if (k >= model.buffers.size() || model.buffers[k].data.size() < length)
            throw WorkError("buffer " + std::to_string(k) + " was not read whole");
        starts.push_back(Append(chunk, model.buffers[k].data.data(), length));
    }
    // On a file with no bufferViews, operator[] creates a null member that iterates as empty; the
    // erase below removes it again.
    for (Json& view : json["bufferViews"]) {
        const size_t buffer = view.value("buffer", size_t{0});
        if (buffer >= starts.size())
            throw WorkError("a buffer view names buffer " + std::to_string(buffer) +
                            ", which does not exist");
        view["buffer"] = 0;
        // Each view is rebased onto the single buffer. Example: buffer 0 of 10 bytes starts at 0
        // and buffer 1 at 12, so a view at offset 4 of buffer 1 becomes offset 16 of buffer 0.
        view["byteOffset"] = view.value("byteOffset", size_t{0}) + starts[buffer];
    }
    if (json["bufferViews"].empty()) json.erase("bufferViews");
}

// Takes the images kept in files beside the model into the chunk (a binary file holds one
// buffer); images in data URIs stay as they are.
void GatherImages(Json& json, const std::string& sourcePath, Bytes& chunk) {
    if (!json.contains("images")) return;
    const std::filesystem::path folder = std::filesystem::path(sourcePath).parent_path();
    for (size_t k = 0; k < json["images"].size(); ++k) {
        Json& image = json["images"][k];
        // Images already held in a buffer view have no uri and are left alone, since their view
        // was rebased by GatherBuffers.
        if (!image.contains("uri") || !image["uri"].is_string()) continue;
        const std::string uri = image["uri"].get<std::string>();
        if (uri.rfind("data:", 0) == 0) continue;
        // A relative URI is resolved against the folder of the source file after its escapes are
        // decoded.
        const std::string path = (folder / DecodedUri(uri)).string();
        // A mimeType the file already gives wins over the one guessed from the name.
        const std::string mimeType = image.value("mimeType", MimeTypeOf(path));
        if (mimeType.empty())
            throw WorkError("image " + std::to_string(k) + " (" + uri +
                            "): not a PNG, JPEG, WebP or KTX2 file by its name");
        const Bytes bytes = ReadFile(path);
        const size_t start = Append(chunk, bytes.data(), bytes.size());
        json["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", start}, {"byteLength", bytes.size()}});
        image.erase("uri");
        // The image now points at the view just appended, which is the last one.
        image["bufferView"] = json["bufferViews"].size() - 1;
        image["mimeType"] = mimeType;
    }
}

// Appends floats as one accessor of its own view; returns the accessor.
size_t AddAccessor(Json& json, Bytes& chunk, const std::vector<float>& values, const char* type,
                   size_t count) {
    // count is the accessor's element count, not the number of floats: five VEC3 keys are 15
    // floats but count 5.
    const size_t start = Append(chunk, reinterpret_cast<const unsigned char*>(values.data()),
                                values.size() * sizeof(float));
    json["bufferViews"].push_back(
        {{"buffer", 0}, {"byteOffset", start}, {"byteLength", values.size() * sizeof(float)}});
    json["accessors"].push_back({{"bufferView", json["bufferViews"].size() - 1},
                                 {"componentType", kFloat},
                                 {"count", count},
                                 {"type", type}});
    return json["accessors"].size() - 1;
}

// Quaternions normalized, each on the side of the one before.
std::vector<float> ContinuousRotations(const std::vector<float>& values) {
    std::vector<float> out(values.size());
    // Starting from the identity means a first quaternion with negative w is flipped too.
    double previous[4] = {0, 0, 0, 1};
    for (size_t k = 0; k + 3 < values.size(); k += 4) {
        double q[4] = {values[k], values[k + 1], values[k + 2], values[k + 3]};
        const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // The negated comparison also catches a NaN length, which compares false against zero.
        if (!(length > 0.0) || !std::isfinite(length))
            throw WorkError("a rotation of the animation is zero or not finite");
        // A negative dot product with the previous key means the two lie on opposite sides;
        // flipping keeps the same rotation. Example: (0,0,0,-2) has length 2 and dot -2 with the
        // identity, so it becomes (0,0,0,1).
        const double side =
            q[0] * previous[0] + q[1] * previous[1] + q[2] * previous[2] + q[3] * previous[3] < 0
                ? -1.0
                : 1.0;
        for (int c = 0; c < 4; ++c) {
            q[c] *= side / length;
            out[k + c] = static_cast<float>(q[c]);
            previous[c] = q[c];
        }
    }
    return out;
}

const char* PathName(AnimatedPath path) {
    switch (path) {
        case AnimatedPath::Translation:
            return "translation";
        case AnimatedPath::Rotation:
            return "rotation";
        case AnimatedPath::Weights:
            return "weights";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// The numbers one key of the channel holds.
size_t ComponentsOf(const tinygltf::Model& model, const AnimationChannel& channel) {
    if (channel.path == AnimatedPath::Translation) return 3;
    if (channel.path == AnimatedPath::Rotation) return 4;
    // The node index must already be in range; AddAnimation checks it before calling this.
    const int mesh = model.nodes[channel.node].mesh;
    if (mesh < 0 || mesh >= static_cast<int>(model.meshes.size()) ||
        model.meshes[mesh].primitives.empty())
        return 0;
    // Weights take one number per morph target of the mesh's first primitive.
    return model.meshes[mesh].primitives[0].targets.size();
}

void AddAnimation(Json& json, const tinygltf::Model& model, const NodeAnimation& animation,
                  Bytes& chunk) {
    const std::vector<float>& times = animation.times;
    if (times.empty()) throw WorkError("the animation has no keys");
    for (size_t k = 0; k < times.size(); ++k)
        if (!std::isfinite(times[k]) || times[k] < 0.0f || (k > 0 && times[k] <= times[k - 1]))
            throw WorkError("the animation's key times must increase from 0 or later");
    // One input accessor of times is shared by every sampler of the animation.
    const size_t input = AddAccessor(json, chunk, times, "SCALAR", times.size());
    // glTF requires min and max on an animation's input accessor.
    json["accessors"][input]["min"] = {times.front()};
    json["accessors"][input]["max"] = {times.back()};

    Json out = {{"name", animation.name}, {"channels", Json::array()}, {"samplers", Json::array()}};
    std::set<std::pair<int, AnimatedPath>> animated;
    for (const AnimationChannel& channel : animation.channels) {
        const std::string where =
            vrm_json::NodeLabel(model, channel.node) + " " + PathName(channel.path);
        if (channel.node < 0 || channel.node >= static_cast<int>(model.nodes.size()))
            throw WorkError("the animation moves " + where + ", which does not exist");
        // Each node property may be driven by only one channel; the set keys on the node and the
        // path together.
        if (!animated.emplace(channel.node, channel.path).second)
            throw WorkError("the animation moves " + where + " twice");
        const size_t components = ComponentsOf(model, channel);
        if (components == 0)
            throw WorkError("the animation moves the " + where + ", but it has no morph targets");
        // Example: five keys of a rotation need 20 numbers, and five keys of a mesh with 3 morph
        // targets need 15.
        if (channel.values.size() != components * times.size())
            throw WorkError("the animation's " + where + " has " +
                            std::to_string(channel.values.size()) + " numbers for " +
                            std::to_string(times.size()) + " keys of " +
                            std::to_string(components));
        const bool weights = channel.path == AnimatedPath::Weights;
        // Weights are written as a flat SCALAR accessor of all values (15 in the example above);
        // translations become VEC3 and rotations VEC4, one element per key.
        const size_t output =
            AddAccessor(json, chunk,
                        channel.path == AnimatedPath::Rotation ? ContinuousRotations(channel.values)
                                                               : channel.values,
                        weights           ? "SCALAR"
                        : components == 3 ? "VEC3"
                                          : "VEC4",
                        weights ? channel.values.size() : times.size());
        out["samplers"].push_back(
            {{"input", input}, {"interpolation", "LINEAR"}, {"output", output}});
        out["channels"].push_back(
            {{"sampler", out["samplers"].size() - 1},
             {"target", {{"node", channel.node}, {"path", PathName(channel.path)}}}});

        // glTF animates translation, rotation and scale, never a matrix.
        Json& node = json["nodes"][channel.node];
        // Once replaced, the matrix is gone, so a second channel on the same node skips this step.
        if (node.contains("matrix")) {
            // The node's matrix is replaced by the pose that LocalPoseOf returns for the node.
            const NodePose pose = LocalPoseOf(model, channel.node);
            node.erase("matrix");
            node["translation"] = {pose.translation.x, pose.translation.y, pose.translation.z};
            node["rotation"] = {pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w};
            node["scale"] = {pose.scale.x, pose.scale.y, pose.scale.z};
        }
    }
    json["animations"].push_back(std::move(out));
}

void Write32(std::ostream& out, uint32_t value) {
    out.write(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace

void WriteAnimatedGlb(const std::string& sourcePath, const tinygltf::Model& model,
                      const NodeAnimation& animation, OutputFile& output) {
    Json json = JsonOf(sourcePath);
    Bytes chunk;
    // Buffer 0 is copied before GatherBuffers so that its other members carry over into the single
    // output buffer.
    Json buffer =
        json.contains("buffers") && !json["buffers"].empty() ? json["buffers"][0] : Json::object();
    // The original buffers go in first and only their existing views are rebased; views added
    // later already hold absolute offsets into buffer 0.
    GatherBuffers(json, model, chunk);
    GatherImages(json, sourcePath, chunk);
    AddAnimation(json, model, animation, chunk);
    // Padding the BIN chunk to 4 bytes keeps the total length a multiple of 4.
    chunk.resize((chunk.size() + 3) / 4 * 4, 0);
    // In a GLB the buffer's bytes are the BIN chunk, so it has no URI.
    buffer.erase("uri");
    buffer["byteLength"] = chunk.size();
    json["buffers"] = Json::array({buffer});

    std::string text = json.dump();
    // The JSON chunk is padded with spaces; 1001 bytes of text become 1004.
    text.append((4 - text.size() % 4) % 4, ' ');
    // The length is the 12-byte header plus two 8-byte chunk headers and both chunk bodies.
    const uint64_t length = 12 + 8 + text.size() + 8 + chunk.size();
    if (length > UINT32_MAX)
        throw WorkError("cannot write " + output.path() + ": binary glTF holds at most 4 GiB");
    std::ostream& out = output.stream();
    Write32(out, kGlbMagic);
    Write32(out, 2);
    Write32(out, static_cast<uint32_t>(length));
    Write32(out, static_cast<uint32_t>(text.size()));
    Write32(out, kJsonChunk);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    Write32(out, static_cast<uint32_t>(chunk.size()));
    Write32(out, kBinChunk);
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size()));
    // The output is committed only after every byte has been written; any throw above leaves it
    // uncommitted.
    output.Commit();
}

}  // namespace app
