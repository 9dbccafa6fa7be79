// Loads ?model= (binary glTF) with three.js's plain GLTFLoader, plays its first animation with an
// AnimationMixer and renders it at the two ?times= from one fixed camera that frames the ?joints=
// (glTF node indices) as the file puts them. Writes into #result, as JSON, where each joint
// appears in each picture and how much the pictures differ: in the squares around the joints
// (where the hair is) and everywhere else. Shows both pictures above it.
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

const params = new URLSearchParams(location.search);
const size = Number(params.get('size') ?? 256);
const times = params.get('times').split(',').map(Number);
const jointNodes = params.get('joints').split(',').map(Number);
const result = document.getElementById('result');

// The scene's object for each glTF node index.
function objectsOfNodes(gltf) {
  const objects = new Map();
  gltf.scene.traverse((object) => {
    const association = gltf.parser.associations.get(object);
    if (association && association.nodes !== undefined && !objects.has(association.nodes))
      objects.set(association.nodes, object);
  });
  return jointNodes.map((node) => {
    if (!objects.has(node)) throw new Error(`node ${node} is not in the scene`);
    return objects.get(node);
  });
}

// A camera on the side of the ?view= axis (x or z, default z) looking at the joints, far enough to
// see them all with a margin.
function frameJoints(joints) {
  const box = new THREE.Box3();
  for (const joint of joints) box.expandByPoint(joint.getWorldPosition(new THREE.Vector3()));
  const center = box.getCenter(new THREE.Vector3());
  const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 0.05) * 1.4;
  const camera = new THREE.PerspectiveCamera(30, 1, radius / 100, radius * 100);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(15));
  const view = params.get('view') === 'x' ? new THREE.Vector3(1, 0, 0) : new THREE.Vector3(0, 0, 1);
  camera.position.copy(center).addScaledVector(view, distance);
  camera.lookAt(center);
  camera.updateMatrixWorld(true);
  return camera;
}

function render(renderer, scene, camera, joints) {
  scene.updateMatrixWorld(true);
  renderer.render(scene, camera);
  const gl = renderer.getContext();
  const pixels = new Uint8Array(size * size * 4);
  gl.readPixels(0, 0, size, size, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const image = document.createElement('img');
  image.src = renderer.domElement.toDataURL('image/png');
  document.getElementById('pictures').appendChild(image);
  // Picture coordinates: x to the right, y down from the top row.
  const projected = joints.map((joint) => {
    const p = joint.getWorldPosition(new THREE.Vector3()).project(camera);
    return [(p.x + 1) / 2 * size, (1 - p.y) / 2 * size];
  });
  return { pixels, projected };
}

// Mean absolute difference (0-255, over red, green and blue) and the share of pixels that changed
// by more than 16 in some channel, inside the mask and outside it.
function compare(first, second, mask) {
  const sums = [0, 0], changed = [0, 0], counts = [0, 0];
  for (let row = 0; row < size; ++row)
    for (let x = 0; x < size; ++x) {
      // readPixels starts at the bottom row.
      const at = ((size - 1 - row) * size + x) * 4;
      const inside = mask[row * size + x] ? 0 : 1;
      let sum = 0, most = 0;
      for (let c = 0; c < 3; ++c) {
        const d = Math.abs(first[at + c] - second[at + c]);
        sum += d;
        most = Math.max(most, d);
      }
      sums[inside] += sum / 3;
      changed[inside] += most > 16 ? 1 : 0;
      counts[inside] += 1;
    }
  const part = (k) => ({ pixels: counts[k], meanDifference: counts[k] ? sums[k] / counts[k] : 0,
                         changedShare: counts[k] ? changed[k] / counts[k] : 0 });
  return { joints: part(0), elsewhere: part(1) };
}

try {
  const gltf = await new GLTFLoader().loadAsync(params.get('model'));
  if (gltf.animations.length === 0) throw new Error('the model has no animation');
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x808890);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x404040, 2.0));
  const light = new THREE.DirectionalLight(0xffffff, 2.0);
  light.position.set(1, 2, 3);
  scene.add(light);
  scene.add(gltf.scene);
  scene.updateMatrixWorld(true);
  const joints = objectsOfNodes(gltf);
  const camera = frameJoints(joints);

  const renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(size, size);
  const mixer = new THREE.AnimationMixer(gltf.scene);
  mixer.clipAction(gltf.animations[0]).play();
  const frames = times.map((t) => {
    mixer.setTime(t);
    return { t, ...render(renderer, scene, camera, joints) };
  });

  // The squares around every joint, where either picture shows it.
  const half = Math.round(size * 0.06);
  const mask = new Uint8Array(size * size);
  for (const frame of frames)
    for (const [px, py] of frame.projected)
      for (let y = Math.max(0, Math.round(py) - half); y <= Math.min(size - 1, Math.round(py) + half); ++y)
        for (let x = Math.max(0, Math.round(px) - half); x <= Math.min(size - 1, Math.round(px) + half); ++x)
          mask[y * size + x] = 1;
  const moved = frames[0].projected.map(([x, y], k) =>
    Math.hypot(frames[1].projected[k][0] - x, frames[1].projected[k][1] - y));
  result.textContent = JSON.stringify({
    animation: gltf.animations[0].name,
    tracks: gltf.animations[0].tracks.length,
    duration: gltf.animations[0].duration,
    size,
    times,
    projected: frames.map((frame) => frame.projected.map(([x, y]) => [+x.toFixed(2), +y.toFixed(2)])),
    jointMovePixels: moved.map((d) => +d.toFixed(2)),
    ...compare(frames[0].pixels, frames[1].pixels, mask),
  });
} catch (error) {
  result.textContent = JSON.stringify({ error: String(error && error.stack || error) });
}
