// The viewer in a real browser: headless Chromium (the system's, driven by
// puppeteer-core, which downloads none) loads a small recording served by
// scripts/view and is checked against what the engine wrote.
//
//   node viewer/test/viewer.test.mjs RECORDING.zrec LAST.json [--fps BIG.zrec]
//
// LAST.json holds the world's own positions of every geom on a body in the
// last frame (tests/record/record_fixture writes both files). With --fps, it
// also plays BIG.zrec and prints the frame rate the page drew at.
// Exits 0 when every check passed, 1 on a failure, 77 (skipped) only when no
// Chromium can be found.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const SKIP = 77;

function findChromium() {
  for (const v of ['ZARVO_CHROMIUM', 'CHROME_PATH', 'PUPPETEER_EXECUTABLE_PATH']) {
    const p = process.env[v];
    if (p && fs.existsSync(p)) return p;
  }
  for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']) {
    try {
      const p = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (p) return p;
    } catch {
      // not on PATH
    }
  }
  return fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : null;
}

const args = process.argv.slice(2);
const fpsAt = args.indexOf('--fps');
const bigRecording = fpsAt >= 0 ? args.splice(fpsAt, 2)[1] : null;
const [recording, lastJson] = args;
if (!recording || !lastJson) {
  console.error('usage: viewer.test.mjs RECORDING.zrec LAST.json [--fps BIG.zrec]');
  process.exit(2);
}
const chromium = findChromium();
if (!chromium) {
  console.log('SKIPPED: no Chromium found (set ZARVO_CHROMIUM, or install Debian\'s chromium: scripts/setup does)');
  process.exit(SKIP);
}
const puppeteer = (await import('puppeteer-core')).default;

let passed = 0, failed = 0;
function check(ok, what, detail = '') {
  if (ok) ++passed;
  else ++failed;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? `: ${detail}` : ''}`);
}

// Starts scripts/view on a free port and resolves with its address.
function serve(file) {
  const child = spawn(path.join(root, 'scripts/view'), [file, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '', err = '';
    const timer = setTimeout(() => reject(new Error(`scripts/view printed no address: ${out} ${err}`)), 120000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/Viewer: (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], child });
      }
    });
    child.stderr.on('data', (d) => (err += d));
    child.on('exit', (code) => reject(new Error(`scripts/view exited ${code}: ${err}`)));
  });
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-viewer-profile-'));
  const flags = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--window-size=1200,800',
    '--enable-unsafe-swiftshader',
  ];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: flags, defaultViewport: { width: 1200, height: 800 } });
  return { browser, profile };
}

const waitFor = (page, fn, arg, timeout = 60000) => page.waitForFunction(fn, { timeout, polling: 100 }, arg);

// Pixels of the scene's canvas that differ from its background colour.
async function drawnPixels(page) {
  return page.evaluate(() => {
    const src = document.getElementById('scene');
    const c = document.createElement('canvas');
    c.width = src.width;
    c.height = src.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(src, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    const bg = [0x2b, 0x30, 0x38];
    let differ = 0, orange = 0;
    for (let i = 0; i < d.length; i += 4) {
      const off = Math.abs(d[i] - bg[0]) + Math.abs(d[i + 1] - bg[1]) + Math.abs(d[i + 2] - bg[2]);
      if (off > 30) ++differ;
      if (d[i] > d[i + 2] + 40 && d[i] > 100) ++orange; // awake bodies' shade
    }
    return { differ, orange, total: d.length / 4 };
  });
}

const expected = JSON.parse(fs.readFileSync(lastJson, 'utf8'));
const bytes = fs.readFileSync(recording);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-viewer-files-'));
// Cut inside the record of frame 100 (the viewer's own reader finds where).
const { parseReplay } = await import('../src/replay.js');
const whole = parseReplay(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
const CUT_FRAMES = Math.min(100, whole.frames.length - 1);
const cutFile = path.join(tmp, 'cut.zrec');
fs.writeFileSync(cutFile, bytes.subarray(0, whole.frames[CUT_FRAMES].offset + 10));
const brokenFile = path.join(tmp, 'broken.zrec');
fs.writeFileSync(brokenFile, 'this is a text file, not a recording\n'.repeat(20));

const servers = [];
let browser, profile;
try {
  ({ browser, profile } = await launch());
  const server = await serve(recording);
  servers.push(server.child);
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(server.url, { waitUntil: 'load' });

  // It loads and plays.
  await waitFor(page, () => window.zarvoViewer?.state === 'playing');
  check(true, 'the recording loads and starts playing');
  await waitFor(page, () => window.zarvoViewer.frame > 5);
  const status = await page.evaluate(() => ({ n: window.zarvoViewer.frameCount, notice: window.zarvoViewer.notice, message: window.zarvoViewer.message }));
  check(status.n === expected.frames, 'every frame is there', `${status.n} of ${expected.frames}`);
  check(status.notice === '' && status.message === '', 'a whole recording shows no warning', JSON.stringify(status));

  // The canvas shows the shapes, not only the background.
  const px = await drawnPixels(page);
  check(px.differ > px.total * 0.05, 'the canvas draws the scene', `${px.differ} of ${px.total} pixels differ from the background`);
  check(px.orange > 200, 'moving bodies are drawn in their shade', `${px.orange} pixels`);

  // Scrubbing to the last frame shows the last positions the engine wrote.
  await page.evaluate(() => {
    const s = document.getElementById('scrub');
    s.value = s.max;
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await waitFor(page, (n) => window.zarvoViewer.frame === n - 1, expected.frames);
  const placed = await page.evaluate(() => window.zarvoViewer.bodyPositions());
  const byGeom = new Map(placed.map((p) => [p.geom, p]));
  let worst = 0, missing = 0, wrongBody = 0;
  for (const e of expected.last) {
    const p = byGeom.get(e.geom);
    if (!p) { ++missing; continue; }
    if (p.body !== e.body) ++wrongBody;
    for (let k = 0; k < 3; ++k) worst = Math.max(worst, Math.abs(p.position[k] - e.position[k]));
  }
  check(missing === 0 && placed.length === expected.last.length, 'every body is placed', `${placed.length} placed, ${missing} missing`);
  check(wrongBody === 0, 'bodies keep their numbers', `${wrongBody} differ`);
  check(worst < 1e-5, 'the last frame shows the recorded positions', `largest difference ${worst.toExponential(2)} m`);
  const asleep = expected.last.filter((e) => e.asleep).length;
  check(asleep > 0, 'the fixture has sleeping bodies to shade', `${asleep}`);
  const wrongShade = expected.last.filter((e) => byGeom.get(e.geom)?.shade !== (e.asleep ? 'asleep' : 'awake'));
  check(wrongShade.length === 0, 'sleeping bodies are drawn in their own shade, awake ones in theirs',
    wrongShade.map((e) => `geom ${e.geom}: ${byGeom.get(e.geom)?.shade}`).join(', '));
  const shownContacts = await page.evaluate(() => window.zarvoViewer.contactsShown);
  check(shownContacts === expected.lastContacts && shownContacts > 0, 'the last frame\'s contacts are drawn',
    `${shownContacts} of ${expected.lastContacts}`);

  // Clicking a body shows its number, position and speed.
  const target = expected.last.find((e) => e.body === 0) ?? expected.last[0];
  const at = await page.evaluate((g) => window.zarvoViewer.screenPosition(g), target.geom);
  await page.mouse.click(at.x, at.y);
  await waitFor(page, () => window.zarvoViewer.info !== '');
  const info = await page.evaluate(() => window.zarvoViewer.info);
  const m = info.match(/^Body (\d+) · geom (\d+)/);
  const clicked = m && expected.last.find((e) => e.geom === Number(m[2]));
  check(!!clicked && Number(m[1]) === clicked.body, 'clicking a body names it', JSON.stringify(info));
  check(/position \(/.test(info) && /speed [\d.]+ m\/s/.test(info), 'and gives its position and speed', JSON.stringify(info));
  if (clicked) {
    const shown = info.match(/position \(([^)]*)\)/)[1].split(',').map(Number);
    const d = Math.max(...shown.map((v, k) => Math.abs(v - clicked.position[k])));
    check(d < 1e-3, 'the position shown is the body\'s', `off by ${d}`);
  }

  // Step back one frame, then play again.
  await page.click('#back');
  const stepped = await page.evaluate(() => window.zarvoViewer.frame);
  check(stepped === expected.frames - 2, 'stepping back goes one frame back', `${stepped}`);

  // A file cut short plays what it has and says so.
  const input = await page.$('#file');
  await input.uploadFile(cutFile);
  await waitFor(page, () => /cut short/.test(window.zarvoViewer.notice));
  const cut = await page.evaluate(() => ({ n: window.zarvoViewer.frameCount, notice: window.zarvoViewer.notice, state: window.zarvoViewer.state }));
  check(cut.n === CUT_FRAMES, 'a cut-short file plays the frames it has', `${cut.n} frames of ${CUT_FRAMES}`);
  check(/after 100 whole frames/.test(cut.notice), 'and says it was cut short', cut.notice);
  check(cut.state === 'playing', 'and plays them', cut.state);
  const pxCut = await drawnPixels(page);
  check(pxCut.differ > pxCut.total * 0.05, 'and draws them', `${pxCut.differ} pixels`);

  // A file that is not a recording says so on the page.
  await input.uploadFile(brokenFile);
  await waitFor(page, () => window.zarvoViewer.state === 'error');
  const broken = await page.evaluate(() => ({
    message: window.zarvoViewer.message,
    visible: !document.getElementById('message').hidden && document.getElementById('message').offsetHeight > 0,
  }));
  check(/not a recording/.test(broken.message) && broken.visible, 'a broken file shows its message', JSON.stringify(broken));

  check(errors.length === 0, 'no script errors on the page', errors.join(' | '));

  if (bigRecording) {
    const big = await serve(bigRecording);
    servers.push(big.child);
    const p2 = await browser.newPage();
    await p2.goto(big.url, { waitUntil: 'load' });
    await waitFor(p2, () => window.zarvoViewer?.state === 'playing', null, 120000);
    const r = await p2.evaluate(
      () => new Promise((resolve) => {
        const t0 = performance.now(), f0 = window.zarvoViewer.frame;
        let n = 0;
        const count = () => {
          ++n;
          if (performance.now() - t0 < 5000) requestAnimationFrame(count);
          else resolve({ fps: n / ((performance.now() - t0) / 1000), frames: window.zarvoViewer.frame - f0, n: window.zarvoViewer.frameCount });
        };
        requestAnimationFrame(count);
      }),
    );
    console.log(`frame rate playing ${path.basename(bigRecording)} (${r.n} frames): ${r.fps.toFixed(1)} animation frames/s, ` +
      `${r.frames} recorded frames advanced in 5 s (headless, software GL)`);
  }
} catch (e) {
  check(false, 'the browser test ran to the end', e.stack || String(e));
} finally {
  await browser?.close();
  for (const c of servers) c.kill('SIGINT');
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
