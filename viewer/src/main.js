// The replay viewer: loads a recording, draws its geoms with three.js (one
// instanced mesh per distinct shape, so a thousand boxes are one draw call),
// and plays, steps and scrubs through its frames.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { ConvexGeometry } from 'three/addons/geometries/ConvexGeometry.js';
import { parseReplay, forEachEntry, readContacts, ReplayError, Shape } from './replay.js';
import { drawPlot } from './plot.js';

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), name: $('name'), notice: $('notice'), stage: $('stage'), canvas: $('scene'),
  info: $('info'), message: $('message'), drop: $('drop'), back: $('back'), play: $('play'),
  forward: $('forward'), scrub: $('scrub'), clock: $('clock'), speed: $('speed'),
  showContacts: $('showContacts'), plot: $('plot'),
};

const COLORS = {
  awake: new THREE.Color(0xe8954a),
  asleep: new THREE.Color(0x5d7a99),
  kinematic: new THREE.Color(0x6cc070),
  fixed: new THREE.Color(0x9aa0a6),
  selected: new THREE.Color(0xffe14d),
};
const SHAPE_NAMES = {
  [Shape.Sphere]: 'sphere', [Shape.Box]: 'box', [Shape.Capsule]: 'capsule', [Shape.Cylinder]: 'cylinder',
  [Shape.Plane]: 'plane', [Shape.Ray]: 'ray', [Shape.Convex]: 'convex hull', [Shape.TriMesh]: 'triangle mesh',
  [Shape.Heightfield]: 'heightfield', [Shape.Bounds]: 'bounding box of a user geom',
};

// Renderer, scene, camera.
const renderer = new THREE.WebGLRenderer({ canvas: ui.canvas, antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x2b3038);
const camera = new THREE.PerspectiveCamera(45, 1, 0.05, 2000);
scene.add(new THREE.HemisphereLight(0xdfe8f0, 0x30343a, 1.6));
const sun = new THREE.DirectionalLight(0xffffff, 1.6);
scene.add(sun);
let controls = null;

const world = new THREE.Group(); // everything of the recording
scene.add(world);

// State of the loaded recording.
let rep = null; // parsed index
let view = null; // DataView over the file
let frame = 0;
let playing = false;
let playTime = 0; // seconds since the first frame, scaled by speed
let times = null; // per frame, seconds since the first
let groups = []; // instanced meshes
let slots = new Map(); // geom -> {group, index, def}
let epoch = -1;
let selected = null; // geom number
let renders = 0;
let state = 'empty';
let messageText = '';
let sceneRadius = 5;
const current = new Map(); // geom -> {body, flags, pos: [3], vel: [3]}

// Contacts: points and short normal segments, sized for the busiest frame.
let contactPoints = null, contactNormals = null, contactBuffers = null;

function resize() {
  const w = ui.stage.clientWidth, h = ui.stage.clientHeight;
  renderer.setSize(w, h, false);
  camera.aspect = w / Math.max(1, h);
  camera.updateProjectionMatrix();
  ui.plot.width = ui.plot.clientWidth * (window.devicePixelRatio || 1);
  ui.plot.height = 110 * (window.devicePixelRatio || 1);
  redrawPlot();
}
window.addEventListener('resize', resize);

function showMessage(text, plain = false) {
  messageText = text;
  ui.message.textContent = text;
  ui.message.classList.toggle('plain', plain);
  ui.message.hidden = !text;
}

function setNotice(text) {
  ui.notice.textContent = text || '';
}

// Geometry for one shape definition, in the geom's own frame.
function geometryFor(def) {
  const [a, b, c] = def.params;
  switch (def.shape) {
    case Shape.Sphere: return new THREE.SphereGeometry(Math.max(a, 1e-4), 20, 14);
    case Shape.Box: return new THREE.BoxGeometry(a, b, c);
    case Shape.Capsule: return new THREE.CapsuleGeometry(Math.max(a, 1e-4), b, 6, 16).rotateX(Math.PI / 2);
    case Shape.Cylinder: return new THREE.CylinderGeometry(a, a, b, 24).rotateX(Math.PI / 2);
    case Shape.Ray: {
      const r = Math.max(0.002, sceneRadius * 0.002);
      return new THREE.CylinderGeometry(r, r, a, 6).translate(0, a / 2, 0).rotateX(Math.PI / 2);
    }
    case Shape.Bounds: return new THREE.BoxGeometry(a, b, c);
    case Shape.Convex:
    case Shape.TriMesh:
    case Shape.Heightfield: {
      const mesh = rep.meshes.get(def.mesh);
      if (!mesh || mesh.vertices.length < 9) return null;
      if (mesh.kind === 1) {
        const pts = [];
        for (let i = 0; i < mesh.vertices.length; i += 3)
          pts.push(new THREE.Vector3(mesh.vertices[i], mesh.vertices[i + 1], mesh.vertices[i + 2]));
        try {
          return new ConvexGeometry(pts);
        } catch {
          return null;
        }
      }
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', new THREE.BufferAttribute(mesh.vertices, 3));
      g.setIndex(new THREE.BufferAttribute(mesh.triangles, 1));
      g.computeVertexNormals();
      return g;
    }
    default: return null;
  }
}

function disposeWorld() {
  for (const child of [...world.children]) {
    world.remove(child);
    child.traverse((o) => {
      o.geometry?.dispose();
      o.material?.dispose?.();
    });
  }
  groups = [];
  slots = new Map();
}

// The definitions in force at frame k: every geom record before it, less the
// geoms gone by then.
function definitionsAt(k) {
  const defs = new Map();
  for (const e of rep.geomEvents) {
    if (e.frame > k) break;
    defs.set(e.geom, e);
  }
  for (const r of rep.removals) {
    if (r.frame > k) break;
    defs.delete(r.geom);
  }
  return defs;
}

function countUpTo(list, k) {
  let lo = 0, hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].frame <= k) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const tmpM = new THREE.Matrix4(), tmpP = new THREE.Vector3(), tmpQ = new THREE.Quaternion(), ONE = new THREE.Vector3(1, 1, 1);

// Rebuilds the meshes when the set of definitions changes (geoms added,
// resized, moved while static, or gone).
function rebuild(k) {
  const e = countUpTo(rep.geomEvents, k) * 65536 + countUpTo(rep.removals, k);
  if (e === epoch) return;
  epoch = e;
  disposeWorld();
  const defs = definitionsAt(k);
  const byKey = new Map();
  for (const def of defs.values()) {
    if (def.shape === Shape.Plane) {
      world.add(planeMesh(def));
      continue;
    }
    const key = `${def.shape}|${def.params.join(',')}|${def.mesh}`;
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key).push(def);
  }
  for (const defsOfKey of byKey.values()) {
    const geometry = geometryFor(defsOfKey[0]);
    if (!geometry) continue;
    const wire = defsOfKey[0].shape === Shape.Bounds;
    const doubleSided = defsOfKey[0].shape === Shape.TriMesh || defsOfKey[0].shape === Shape.Heightfield;
    const material = new THREE.MeshLambertMaterial({ color: 0xffffff, wireframe: wire, side: doubleSided ? THREE.DoubleSide : THREE.FrontSide });
    const mesh = new THREE.InstancedMesh(geometry, material, defsOfKey.length);
    mesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    mesh.userData.members = defsOfKey.map((d) => d.geom);
    defsOfKey.forEach((def, i) => {
      slots.set(def.geom, { mesh, index: i, def, flags: -1 });
      tmpP.set(def.pos[0], def.pos[1], def.pos[2]);
      tmpQ.set(def.quat[1], def.quat[2], def.quat[3], def.quat[0]);
      mesh.setMatrixAt(i, tmpM.compose(tmpP, tmpQ, ONE));
      mesh.setColorAt(i, def.body < 0 ? COLORS.fixed : COLORS.awake);
    });
    mesh.frustumCulled = false; // instances move; the bounds of instance 0 say nothing
    groups.push(mesh);
    world.add(mesh);
  }
}

function planeMesh(def) {
  const [a, b, c, d] = def.params;
  const n = new THREE.Vector3(a, b, c).normalize();
  const size = Math.max(20, sceneRadius * 8);
  const group = new THREE.Group();
  const plane = new THREE.Mesh(
    new THREE.PlaneGeometry(size, size),
    new THREE.MeshLambertMaterial({ color: 0x4a5058, side: THREE.DoubleSide }),
  );
  plane.quaternion.setFromUnitVectors(new THREE.Vector3(0, 0, 1), n);
  const grid = new THREE.GridHelper(size, Math.min(200, Math.round(size)), 0x6b737d, 0x575e66);
  grid.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), n);
  grid.position.copy(n).multiplyScalar(0.002 * size / 20);
  group.add(plane, grid);
  group.position.copy(n).multiplyScalar(d);
  // Centred under the scene rather than at the plane's closest point to the origin.
  const centre = sceneCentre.clone();
  centre.addScaledVector(n, -centre.dot(n));
  group.position.add(centre);
  group.userData.planeGeom = def.geom;
  plane.userData.planeGeom = def.geom;
  return group;
}

const sceneCentre = new THREE.Vector3();

function colorFor(slot, flags) {
  if (slot.def.body < 0) return COLORS.fixed;
  if (flags & 2) return COLORS.kinematic;
  return flags & 1 ? COLORS.awake : COLORS.asleep;
}

// Places every geom of frame k.
function show(k) {
  if (!rep) return;
  k = Math.max(0, Math.min(rep.frames.length - 1, k));
  frame = k;
  rebuild(k);
  const f = rep.frames[k];
  current.clear();
  const touched = new Set();
  forEachEntry(view, f, (geom, flags, x, y, z, qw, qx, qy, qz, vx, vy, vz) => {
    const slot = slots.get(geom);
    if (!slot) return;
    tmpP.set(x, y, z);
    tmpQ.set(qx, qy, qz, qw);
    slot.mesh.setMatrixAt(slot.index, tmpM.compose(tmpP, tmpQ, ONE));
    const want = geom === selected ? COLORS.selected : colorFor(slot, flags);
    if (slot.flags !== flags || slot.wasSelected !== (geom === selected)) {
      slot.mesh.setColorAt(slot.index, want);
      slot.flags = flags;
      slot.wasSelected = geom === selected;
      if (slot.mesh.instanceColor) slot.mesh.instanceColor.needsUpdate = true;
    }
    touched.add(slot.mesh);
    current.set(geom, { body: slot.def.body, flags, pos: [x, y, z], vel: [vx, vy, vz] });
  });
  for (const m of touched) m.instanceMatrix.needsUpdate = true;
  // A static geom selected: its colour too.
  for (const [geom, slot] of slots) {
    if (slot.def.body >= 0) continue;
    const sel = geom === selected;
    if (slot.wasSelected !== sel) {
      slot.mesh.setColorAt(slot.index, sel ? COLORS.selected : COLORS.fixed);
      slot.wasSelected = sel;
      slot.mesh.instanceColor.needsUpdate = true;
    }
  }
  showContacts(f);
  ui.scrub.value = String(k);
  const step = Number.isNaN(f.stepSeconds) ? '' : ` · step ${(f.stepSeconds * 1000).toFixed(2)} ms`;
  ui.clock.textContent = `frame ${k + 1} / ${rep.frames.length} · t ${f.time.toFixed(3)} s${step}`;
  updateInfo();
  redrawPlot();
}

function showContacts(f) {
  if (!contactPoints) return;
  const n = ui.showContacts.checked ? f.contactCount : 0;
  if (n) {
    const { pos, normal, depth, line } = contactBuffers;
    readContacts(view, f, pos, normal, depth);
    const len = Math.max(0.05, sceneRadius * 0.03);
    for (let i = 0; i < n; ++i)
      for (let k = 0; k < 3; ++k) {
        line[6 * i + k] = pos[3 * i + k];
        line[6 * i + 3 + k] = pos[3 * i + k] + normal[3 * i + k] * len;
      }
    contactPoints.geometry.attributes.position.needsUpdate = true;
    contactNormals.geometry.attributes.position.needsUpdate = true;
  }
  contactPoints.geometry.setDrawRange(0, n);
  contactNormals.geometry.setDrawRange(0, 2 * n);
}

function makeContactObjects() {
  for (const o of [contactPoints, contactNormals]) {
    if (!o) continue;
    scene.remove(o);
    o.geometry.dispose();
    o.material.dispose();
  }
  contactPoints = contactNormals = contactBuffers = null;
  const m = rep.maxContacts;
  if (!m) return;
  const pos = new Float32Array(3 * m), normal = new Float32Array(3 * m), depth = new Float32Array(m);
  const line = new Float32Array(6 * m);
  contactBuffers = { pos, normal, depth, line };
  const pg = new THREE.BufferGeometry();
  pg.setAttribute('position', new THREE.BufferAttribute(pos, 3).setUsage(THREE.DynamicDrawUsage));
  contactPoints = new THREE.Points(pg, new THREE.PointsMaterial({ color: 0xff4060, size: 5, sizeAttenuation: false, depthTest: false }));
  contactPoints.frustumCulled = false;
  contactPoints.renderOrder = 2;
  const lg = new THREE.BufferGeometry();
  lg.setAttribute('position', new THREE.BufferAttribute(line, 3).setUsage(THREE.DynamicDrawUsage));
  contactNormals = new THREE.LineSegments(lg, new THREE.LineBasicMaterial({ color: 0xffd0d8, depthTest: false }));
  contactNormals.frustumCulled = false;
  contactNormals.renderOrder = 2;
  scene.add(contactPoints, contactNormals);
}

function describeGeom(geom) {
  const slot = slots.get(geom);
  if (!slot) return '';
  const d = slot.def;
  const p = d.params.map((v) => +v.toPrecision(4));
  const size = {
    [Shape.Sphere]: `radius ${p[0]}`, [Shape.Box]: `${p[0]} × ${p[1]} × ${p[2]}`,
    [Shape.Capsule]: `radius ${p[0]}, length ${p[1]}`, [Shape.Cylinder]: `radius ${p[0]}, length ${p[1]}`,
    [Shape.Ray]: `length ${p[0]}`, [Shape.Bounds]: `${p[0]} × ${p[1]} × ${p[2]}`,
  }[d.shape];
  return `${SHAPE_NAMES[d.shape] ?? `shape ${d.shape}`}${size ? ` ${size}` : ''}`;
}

function fmt3(v) {
  return `(${v.map((x) => x.toFixed(3)).join(', ')})`;
}

function updateInfo() {
  if (selected === null) {
    ui.info.hidden = true;
    return;
  }
  const slot = slots.get(selected);
  const cur = current.get(selected);
  let text;
  if (!slot) text = `Geom ${selected}: not in this frame`;
  else if (slot.def.body < 0) text = `Static geom ${selected}\n${describeGeom(selected)}\nposition ${fmt3(slot.def.pos)} m`;
  else if (!cur) text = `Body ${slot.def.body} · geom ${selected}\n${describeGeom(selected)}\nnot in this frame`;
  else {
    const speed = Math.hypot(...cur.vel);
    const mood = cur.flags & 2 ? 'kinematic' : cur.flags & 1 ? 'awake' : 'asleep (disabled)';
    text = `Body ${cur.body} · geom ${selected}\n${describeGeom(selected)}\nposition ${fmt3(cur.pos)} m\nspeed ${speed.toFixed(3)} m/s · ${mood}`;
  }
  ui.info.textContent = text;
  ui.info.hidden = false;
}

function redrawPlot() {
  if (!rep) return;
  drawPlot(ui.plot, rep, frame);
}

// Camera on the scene as the first frame has it, up against gravity.
function frameCamera() {
  const box = new THREE.Box3();
  const f = rep.frames[0];
  forEachEntry(view, f, (g, fl, x, y, z) => box.expandByPoint(tmpP.set(x, y, z)));
  for (const def of definitionsAt(0).values())
    if (def.shape !== Shape.Plane && def.shape !== Shape.Heightfield) box.expandByPoint(tmpP.set(...def.pos));
  if (box.isEmpty()) box.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  box.getCenter(sceneCentre);
  sceneRadius = Math.max(1, box.getSize(new THREE.Vector3()).length() / 2);
  const g = new THREE.Vector3(...rep.gravity);
  const up = g.lengthSq() > 0 ? g.clone().negate().normalize() : new THREE.Vector3(0, 1, 0);
  camera.up.copy(up);
  // A side direction perpendicular to up.
  const side = Math.abs(up.x) < 0.9 ? new THREE.Vector3(1, 0, 0) : new THREE.Vector3(0, 0, 1);
  side.addScaledVector(up, -side.dot(up)).normalize();
  const across = new THREE.Vector3().crossVectors(up, side);
  const dist = sceneRadius * 2.1;
  camera.position.copy(sceneCentre).addScaledVector(side, dist * 0.75).addScaledVector(across, dist * 0.55).addScaledVector(up, dist * 0.45);
  camera.near = Math.max(0.01, sceneRadius / 500);
  camera.far = sceneRadius * 200;
  camera.updateProjectionMatrix();
  sun.position.copy(sceneCentre).addScaledVector(up, dist).addScaledVector(side, dist * 0.4);
  controls?.dispose();
  controls = new OrbitControls(camera, ui.canvas);
  controls.target.copy(sceneCentre);
  controls.enableDamping = true;
  controls.update();
}

function frameTimes() {
  const n = rep.frames.length;
  times = new Float64Array(n);
  let rising = true;
  for (let i = 1; i < n; ++i) if (!(rep.frames[i].time > rep.frames[i - 1].time)) rising = false;
  for (let i = 0; i < n; ++i) times[i] = rising ? rep.frames[i].time - rep.frames[0].time : i / 60;
}

function frameAtTime(t) {
  let lo = 0, hi = times.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid] <= t) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

function setPlaying(on) {
  playing = on && !!rep;
  if (playing && frame >= rep.frames.length - 1) frame = 0;
  if (playing) playTime = times[frame];
  ui.play.textContent = playing ? 'Pause' : 'Play';
  state = rep ? (playing ? 'playing' : 'paused') : state;
}

function load(buffer, name) {
  setPlaying(false);
  rep = null;
  view = null;
  epoch = -1;
  selected = null;
  disposeWorld();
  ui.info.hidden = true;
  ui.name.textContent = name;
  setNotice('');
  try {
    rep = parseReplay(buffer);
  } catch (e) {
    if (!(e instanceof ReplayError)) throw e;
    state = 'error';
    showMessage(e.message);
    setControls(false);
    ui.plot.getContext('2d').clearRect(0, 0, ui.plot.width, ui.plot.height);
    ui.clock.textContent = '–';
    return;
  }
  view = new DataView(buffer);
  showMessage('');
  setNotice(rep.problem ? rep.problem.message : '');
  frameTimes();
  frameCamera();
  makeContactObjects();
  ui.scrub.max = String(rep.frames.length - 1);
  setControls(true);
  show(0);
  setPlaying(true);
}

function setControls(on) {
  for (const el of [ui.back, ui.play, ui.forward, ui.scrub]) el.disabled = !on;
}

async function loadFromServer() {
  let res;
  try {
    res = await fetch('/recording', { cache: 'no-store' });
  } catch {
    res = null;
  }
  if (!res || !res.ok) {
    state = 'empty';
    showMessage('Open a recording with the Open button, or drop a file here.', true);
    setControls(false);
    return;
  }
  const name = decodeURIComponent(res.headers.get('X-Recording-Name') || 'recording');
  load(await res.arrayBuffer(), name);
}

function openFile(file) {
  if (!file) return;
  state = 'loading';
  file.arrayBuffer().then(
    (b) => load(b, file.name),
    (e) => {
      state = 'error';
      showMessage(`Cannot read ${file.name}: ${e.message}`);
    },
  );
}

// Controls.
ui.file.addEventListener('change', () => openFile(ui.file.files[0]));
ui.play.addEventListener('click', () => setPlaying(!playing));
ui.back.addEventListener('click', () => { setPlaying(false); show(frame - 1); });
ui.forward.addEventListener('click', () => { setPlaying(false); show(frame + 1); });
ui.scrub.addEventListener('input', () => { setPlaying(false); show(Number(ui.scrub.value)); });
ui.showContacts.addEventListener('change', () => show(frame));
ui.speed.addEventListener('change', () => { if (playing) playTime = times[frame]; });
window.addEventListener('keydown', (e) => {
  if (!rep || e.target.tagName === 'INPUT' && e.target.type !== 'range' || e.target.tagName === 'SELECT') return;
  if (e.key === ' ') { setPlaying(!playing); e.preventDefault(); }
  else if (e.key === 'ArrowLeft') { setPlaying(false); show(frame - 1); e.preventDefault(); }
  else if (e.key === 'ArrowRight') { setPlaying(false); show(frame + 1); e.preventDefault(); }
});

// The plot seeks where it is clicked or dragged.
function seekFromPlot(e) {
  if (!rep) return;
  const r = ui.plot.getBoundingClientRect();
  const t = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
  setPlaying(false);
  show(Math.round(t * (rep.frames.length - 1)));
}
ui.plot.addEventListener('pointerdown', (e) => { seekFromPlot(e); ui.plot.setPointerCapture(e.pointerId); });
ui.plot.addEventListener('pointermove', (e) => { if (e.buttons & 1) seekFromPlot(e); });

// Drag and drop anywhere on the page.
window.addEventListener('dragover', (e) => { e.preventDefault(); ui.drop.hidden = false; });
window.addEventListener('dragleave', (e) => { if (!e.relatedTarget) ui.drop.hidden = true; });
window.addEventListener('drop', (e) => {
  e.preventDefault();
  ui.drop.hidden = true;
  openFile(e.dataTransfer.files[0]);
});

// A click (not a drag) on a geom selects it.
const raycaster = new THREE.Raycaster();
let downAt = null;
ui.canvas.addEventListener('pointerdown', (e) => { downAt = [e.clientX, e.clientY]; });
ui.canvas.addEventListener('pointerup', (e) => {
  if (!downAt || Math.hypot(e.clientX - downAt[0], e.clientY - downAt[1]) > 4) return;
  downAt = null;
  pick(e.clientX, e.clientY);
});

function pick(clientX, clientY) {
  if (!rep) return;
  const r = ui.canvas.getBoundingClientRect();
  const ndc = new THREE.Vector2(((clientX - r.left) / r.width) * 2 - 1, -((clientY - r.top) / r.height) * 2 + 1);
  raycaster.setFromCamera(ndc, camera);
  for (const m of groups) m.computeBoundingSphere(); // instances have moved since
  const hits = raycaster.intersectObjects(world.children, true);
  const hit = hits.find((h) => h.object.userData.members || h.object.userData.planeGeom !== undefined);
  if (!hit) selected = null;
  else if (hit.object.userData.members) selected = hit.object.userData.members[hit.instanceId];
  else selected = null; // the ground plane: nothing to say about it
  show(frame);
}

// The animation loop: advance when playing, draw every display frame.
let last = performance.now();
function tick(now) {
  const dt = Math.min(0.25, (now - last) / 1000);
  last = now;
  if (playing && rep) {
    playTime += dt * Number(ui.speed.value);
    const k = frameAtTime(playTime);
    if (k !== frame) show(k);
    if (k >= rep.frames.length - 1) setPlaying(false);
  }
  controls?.update();
  renderer.render(scene, camera);
  ++renders;
  requestAnimationFrame(tick);
}

// A read-only window onto the viewer for tests and scripts.
const hook = {
  get state() { return state; },
  get frame() { return frame; },
  get frameCount() { return rep ? rep.frames.length : 0; },
  get message() { return messageText; },
  get notice() { return ui.notice.textContent; },
  get renders() { return renders; },
  get info() { return ui.info.hidden ? '' : ui.info.textContent; },
  // Contacts drawn in the current frame.
  get contactsShown() { return contactPoints ? contactPoints.geometry.drawRange.count : 0; },
  // Geoms on bodies as the renderer placed them in the current frame.
  bodyPositions() {
    const out = [];
    const m = new THREE.Matrix4(), p = new THREE.Vector3(), c = new THREE.Color();
    for (const [geom, slot] of slots) {
      if (slot.def.body < 0) continue;
      slot.mesh.getMatrixAt(slot.index, m);
      p.setFromMatrixPosition(m);
      slot.mesh.getColorAt(slot.index, c);
      // Stored as 32-bit floats: compared through their 8-bit hex.
      const hex = c.getHex();
      const shade = ['asleep', 'awake', 'kinematic', 'selected'].find((k) => COLORS[k].getHex() === hex) ?? 'other';
      out.push({ geom, body: slot.def.body, position: [p.x, p.y, p.z], shade });
    }
    return out.sort((a, b) => a.geom - b.geom);
  },
  // Where a geom's centre is on the page, in CSS pixels, or null.
  screenPosition(geom) {
    const slot = slots.get(geom);
    if (!slot) return null;
    const m = new THREE.Matrix4(), p = new THREE.Vector3();
    slot.mesh.getMatrixAt(slot.index, m);
    p.setFromMatrixPosition(m).project(camera);
    const r = ui.canvas.getBoundingClientRect();
    return { x: r.left + ((p.x + 1) / 2) * r.width, y: r.top + ((1 - p.y) / 2) * r.height, depth: p.z };
  },
};
Object.defineProperty(window, 'zarvoViewer', { value: Object.freeze(hook), writable: false });

resize();
requestAnimationFrame(tick);
state = 'loading';
loadFromServer();
