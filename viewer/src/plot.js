// The strip under the scene: kinetic energy, contact count and step time
// over the whole recording, each scaled to its own largest value, with a
// cursor at the frame shown and the values there.
const SERIES = [
  { name: 'kinetic energy', color: '#e8954a', value: (f) => f.kinetic, text: (v) => `${v.toPrecision(4)} J` },
  { name: 'contacts', color: '#ff6080', value: (f) => f.contactCount, text: (v) => `${v}` },
  { name: 'step', color: '#7ab8f0', value: (f) => f.stepSeconds * 1000, text: (v) => `${v.toFixed(2)} ms` },
];

export function drawPlot(canvas, rep, frame) {
  const ctx = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  const dpr = window.devicePixelRatio || 1;
  ctx.clearRect(0, 0, w, h);
  const frames = rep.frames;
  const n = frames.length;
  const top = 22 * dpr, bottom = h - 6 * dpr;
  const x = (i) => (n > 1 ? (i / (n - 1)) * (w - 1) : w / 2);
  const legend = [];
  for (const s of SERIES) {
    let max = 0;
    for (const f of frames) {
      const v = s.value(f);
      if (Number.isFinite(v) && v > max) max = v;
    }
    const here = s.value(frames[frame]);
    if (!Number.isFinite(here) && max === 0) continue; // not recorded
    legend.push({ s, here });
    if (max <= 0) max = 1;
    ctx.strokeStyle = s.color;
    ctx.lineWidth = dpr;
    ctx.beginPath();
    // One point per pixel column at most: the largest value in it.
    const perPixel = Math.max(1, Math.floor(n / w));
    let started = false;
    for (let i = 0; i < n; i += perPixel) {
      let v = -Infinity;
      for (let j = i; j < Math.min(n, i + perPixel); ++j) v = Math.max(v, s.value(frames[j]));
      if (!Number.isFinite(v)) { started = false; continue; }
      const y = bottom - (v / max) * (bottom - top);
      if (started) ctx.lineTo(x(i), y);
      else ctx.moveTo(x(i), y);
      started = true;
    }
    ctx.stroke();
  }
  ctx.strokeStyle = '#ffffff';
  ctx.beginPath();
  ctx.moveTo(x(frame) + 0.5, top - 4 * dpr);
  ctx.lineTo(x(frame) + 0.5, h);
  ctx.stroke();
  ctx.font = `${12 * dpr}px system-ui, sans-serif`;
  let lx = 8 * dpr;
  for (const { s, here } of legend) {
    const label = `${s.name} ${Number.isFinite(here) ? s.text(here) : '–'}`;
    ctx.fillStyle = s.color;
    ctx.fillText(label, lx, 15 * dpr);
    lx += ctx.measureText(label).width + 18 * dpr;
  }
}
