// Reads a replay file (docs/recording-format.md) from an ArrayBuffer.
//
// parseReplay indexes the whole file once: geom and mesh records are decoded,
// frames only located (with the few numbers the plot needs), so that a long
// recording costs little memory; decodeFrame reads one frame's entries and
// contacts when it is shown.

const MAGIC = [0x5a, 0x52, 0x45, 0x43, 0x0d, 0x0a, 0x1a, 0x0a];
export const VERSION = 1;

export const Shape = {
  Sphere: 0, Box: 1, Capsule: 2, Cylinder: 3, Plane: 4, Ray: 5, Convex: 6, TriMesh: 8,
  Heightfield: 9, Bounds: 100,
};

let crcTable = null;
function crc32(bytes, start, end) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let i = 0; i < 256; ++i) {
      let c = i;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[i] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (let i = start; i < end; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

export class ReplayError extends Error {}

// { frames: [{offset, length, index, time, stepSeconds, kinetic, contacts}],
//   geomEvents: [{frame, geom, ...definition}], removals: [{frame, geom}],
//   meshes: Map(id -> {kind, vertices, triangles}), gravity, ended,
//   problem: null | {kind: 'cut'|'damaged'|'unclosed', message} }
export function parseReplay(buffer) {
  const bytes = new Uint8Array(buffer);
  const view = new DataView(buffer);
  if (bytes.length < 16) {
    const prefix = MAGIC.every((m, i) => i >= bytes.length || bytes[i] === m);
    throw new ReplayError(
      bytes.length === 0
        ? 'The file is empty: it is not a recording.'
        : prefix
          ? 'The recording is cut short: the file ends inside its header.'
          : 'This file is not a recording: it does not start with the replay header.',
    );
  }
  if (!MAGIC.every((m, i) => bytes[i] === m))
    throw new ReplayError('This file is not a recording: it does not start with the replay header.');
  const version = view.getUint32(8, true);
  if (version !== VERSION)
    throw new ReplayError(`The recording is of format version ${version}; this viewer reads version ${VERSION}.`);

  const out = {
    frames: [], geomEvents: [], removals: [], meshes: new Map(), gravity: [0, -9.81, 0],
    ended: false, problem: null, bytes: bytes.length, maxContacts: 0,
  };
  let at = 16;
  while (at < bytes.length) {
    if (bytes.length - at < 12) {
      out.problem = { kind: 'cut' };
      break;
    }
    const type = view.getUint32(at, true);
    const len = view.getUint32(at + 4, true);
    if (len > bytes.length - at - 12) {
      out.problem = { kind: 'cut' };
      break;
    }
    const body = at + 8;
    if (crc32(bytes, at, body + len) !== view.getUint32(body + len, true)) {
      out.problem = { kind: 'damaged', at };
      break;
    }
    try {
      if (type === 1) readGeom(view, body, len, out);
      else if (type === 2) readMesh(buffer, view, body, len, out);
      else if (type === 3) indexFrame(view, body, len, out);
      else if (type === 4) out.ended = true;
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
      out.problem = { kind: 'damaged', at };
      break;
    }
    at = body + len + 4;
  }
  const n = out.frames.length;
  if (out.problem?.kind === 'cut')
    out.problem.message = `The recording is cut short: the file ends inside a record after ${n} whole frame${n === 1 ? '' : 's'}. Playing those.`;
  else if (out.problem?.kind === 'damaged')
    out.problem.message = `The recording is damaged at byte ${out.problem.at} (a record fails its checksum). Playing the ${n} frame${n === 1 ? '' : 's'} before it.`;
  else if (!out.ended)
    out.problem = {
      kind: 'unclosed',
      message: `The recording was not closed: the program stopped (or is still writing) after ${n} frame${n === 1 ? '' : 's'}. Playing those.`,
    };
  if (n === 0) {
    const why = out.problem ? out.problem.message.replace(/ Playing.*$/, '') : 'The recording has no frames.';
    throw new ReplayError(why + (out.problem ? ' There is no frame to show.' : ''));
  }
  return out;
}

function need(len, size) {
  if (len < size) throw new RangeError('short record');
}

function readGeom(view, at, len, out) {
  need(len, 64);
  const f = (k) => view.getFloat32(at + k, true);
  out.geomEvents.push({
    frame: out.frames.length,
    geom: view.getUint32(at, true),
    body: view.getInt32(at + 4, true),
    shape: view.getUint32(at + 8, true),
    enabled: (view.getUint32(at + 12, true) & 1) !== 0,
    params: [f(16), f(20), f(24), f(28)],
    mesh: view.getUint32(at + 32, true),
    pos: [f(36), f(40), f(44)],
    quat: [f(48), f(52), f(56), f(60)],
  });
}

function readMesh(buffer, view, at, len, out) {
  need(len, 16);
  const id = view.getUint32(at, true);
  const kind = view.getUint32(at + 4, true);
  const nv = view.getUint32(at + 8, true);
  const nt = view.getUint32(at + 12, true);
  need(len, 16 + 12 * nv + 12 * nt);
  // Copies: the payload's offset need not be aligned for typed arrays.
  const vertices = new Float32Array(3 * nv);
  for (let i = 0; i < 3 * nv; ++i) vertices[i] = view.getFloat32(at + 16 + 4 * i, true);
  const triangles = new Uint32Array(3 * nt);
  const t0 = at + 16 + 12 * nv;
  for (let i = 0; i < 3 * nt; ++i) {
    triangles[i] = view.getUint32(t0 + 4 * i, true);
    if (triangles[i] >= nv) throw new RangeError('index past the vertices');
  }
  out.meshes.set(id, { kind, vertices, triangles });
}

const ENTRY = 35;
const CONTACT = 12;

function indexFrame(view, at, len, out) {
  need(len, 4 + 24 + 12 + 4);
  const frame = {
    offset: at, length: len,
    index: view.getUint32(at, true),
    time: view.getFloat64(at + 4, true),
    stepSeconds: view.getFloat64(at + 12, true),
    kinetic: view.getFloat64(at + 20, true),
    gravity: [view.getFloat32(at + 28, true), view.getFloat32(at + 32, true), view.getFloat32(at + 36, true)],
  };
  let p = at + 40;
  const nr = view.getUint32(p, true);
  need(len, p - at + 4 + 4 * nr + 4);
  for (let i = 0; i < nr; ++i) out.removals.push({ frame: out.frames.length, geom: view.getUint32(p + 4 + 4 * i, true) });
  p += 4 + 4 * nr;
  const ne = view.getUint32(p, true);
  frame.entriesAt = p + 4;
  frame.entryCount = ne;
  p += 4 + ENTRY * ne;
  need(len, p - at + 4 + 24);
  const nc = view.getUint32(p, true);
  frame.contactsAt = p + 4;
  frame.contactCount = nc;
  p += 4 + 24 + CONTACT * nc;
  if (p - at !== len) throw new RangeError('frame length');
  if (out.frames.length === 0) out.gravity = frame.gravity;
  out.maxContacts = Math.max(out.maxContacts, nc);
  out.frames.push(frame);
}

const QSCALE = 1 / (32767 * Math.SQRT2);

// Calls entry(geom, flags, x, y, z, qw, qx, qy, qz, vx, vy, vz) for each
// geom on a body in the frame.
export function forEachEntry(view, frame, entry) {
  let p = frame.entriesAt;
  const q = [0, 0, 0, 0];
  for (let i = 0; i < frame.entryCount; ++i, p += ENTRY) {
    const flags = view.getUint8(p + 4);
    const big = (flags >> 2) & 3;
    let sum = 0;
    for (let k = 0, j = 0; k < 4; ++k) {
      if (k === big) continue;
      const v = view.getInt16(p + 17 + 2 * j, true) * QSCALE;
      q[k] = v;
      sum += v * v;
      ++j;
    }
    q[big] = Math.sqrt(Math.max(0, 1 - sum));
    entry(
      view.getUint32(p, true), flags,
      view.getFloat32(p + 5, true), view.getFloat32(p + 9, true), view.getFloat32(p + 13, true),
      q[0], q[1], q[2], q[3],
      view.getFloat32(p + 23, true), view.getFloat32(p + 27, true), view.getFloat32(p + 31, true),
    );
  }
}

function half(h) {
  const e = (h >> 10) & 31, m = h & 1023;
  const mag = e === 0 ? m * 2 ** -24 : e === 31 ? (m ? NaN : Infinity) : (m + 1024) * 2 ** (e - 25);
  return h & 0x8000 ? -mag : mag;
}

// Writes contact i's position into pos[3i..], normal into normal[3i..] and
// depth into depth[i]; returns the count.
export function readContacts(view, frame, pos, normal, depth) {
  const lo = [0, 0, 0], span = [0, 0, 0];
  const b = frame.contactsAt;
  for (let k = 0; k < 3; ++k) {
    lo[k] = view.getFloat32(b + 4 * k, true);
    span[k] = view.getFloat32(b + 12 + 4 * k, true) - lo[k];
  }
  let p = b + 24;
  for (let i = 0; i < frame.contactCount; ++i, p += CONTACT) {
    for (let k = 0; k < 3; ++k) pos[3 * i + k] = lo[k] + (span[k] * view.getUint16(p + 2 * k, true)) / 65535;
    let x = view.getInt16(p + 6, true) / 32767, y = view.getInt16(p + 8, true) / 32767;
    const z = 1 - Math.abs(x) - Math.abs(y);
    if (z < 0) {
      const fx = (1 - Math.abs(y)) * (x >= 0 ? 1 : -1);
      const fy = (1 - Math.abs(x)) * (y >= 0 ? 1 : -1);
      x = fx;
      y = fy;
    }
    const l = Math.hypot(x, y, z) || 1;
    normal[3 * i] = x / l;
    normal[3 * i + 1] = y / l;
    normal[3 * i + 2] = z / l;
    depth[i] = half(view.getUint16(p + 10, true));
  }
  return frame.contactCount;
}
