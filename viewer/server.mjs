// Serves the viewer and one recording on the loopback address only.
//
//   node viewer/server.mjs [FILE] [--port N]
//
// Only the viewer's own files, three.js's modules from node_modules and the
// one recording (at the fixed path /recording) are served; no request path
// reaches any other file. --port 0 takes any free port. The first line on
// standard output is "Viewer: http://127.0.0.1:PORT/". Ctrl-C stops it.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HOST = '127.0.0.1';
const here = path.dirname(fileURLToPath(import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

// URL prefixes and the folders they may read from (files with the listed
// extensions only).
const ROOTS = [
  { prefix: '/src/', dir: path.join(here, 'src') },
  { prefix: '/vendor/three/build/', dir: path.join(here, 'node_modules/three/build') },
  { prefix: '/vendor/three/examples/jsm/', dir: path.join(here, 'node_modules/three/examples/jsm') },
];
const FILES = {
  '/': path.join(here, 'index.html'),
  '/index.html': path.join(here, 'index.html'),
  '/style.css': path.join(here, 'style.css'),
};

function usage(why) {
  if (why) process.stderr.write(`view: ${why}\n`);
  process.stderr.write('usage: scripts/view [FILE] [--port N]   (serves on 127.0.0.1 only)\n');
  process.exit(2);
}

export function parseArgs(argv) {
  const opts = { file: null, port: 8765 };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (a === '--port') {
      const v = argv[++i];
      if (v === undefined || !/^\d+$/.test(v) || Number(v) > 65535) usage(`bad port ${v ?? ''}`);
      opts.port = Number(v);
    } else if (a === '--host' || a === '--bind' || a.startsWith('--host=') || a.startsWith('--bind=')) {
      const v = a.includes('=') ? a.slice(a.indexOf('=') + 1) : argv[++i];
      if (v !== HOST && v !== 'localhost')
        usage(`refusing to listen on ${v ?? '(nothing)'}: the viewer serves on ${HOST} only`);
    } else if (a === '-h' || a === '--help') {
      usage();
    } else if (a.startsWith('-')) {
      usage(`unknown option ${a}`);
    } else if (opts.file === null) {
      opts.file = a;
    } else {
      usage('one recording at a time');
    }
  }
  return opts;
}

// The file a URL path names, or null: the path must stay inside one of the
// allowed folders once decoded and resolved, links included.
function resolveStatic(urlPath) {
  if (FILES[urlPath]) return FILES[urlPath];
  for (const { prefix, dir } of ROOTS) {
    if (!urlPath.startsWith(prefix)) continue;
    const rest = urlPath.slice(prefix.length);
    if (!rest || rest.includes('\0') || rest.includes('\\')) return null;
    const parts = rest.split('/');
    if (parts.some((p) => p === '' || p === '.' || p === '..')) return null;
    if (!TYPES[path.extname(rest)]) return null;
    const full = path.resolve(dir, rest);
    try {
      const real = fs.realpathSync(full);
      const realDir = fs.realpathSync(dir);
      if (!real.startsWith(realDir + path.sep)) return null;
      return real;
    } catch {
      return null;
    }
  }
  return null;
}

export function startServer({ file, port }) {
  const recording = file ? path.resolve(file) : null;
  const server = http.createServer((req, res) => {
    const send = (code, body, type = 'text/plain; charset=utf-8', extra = {}) => {
      res.writeHead(code, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    // Pages of other sites may not reach this one through a name that
    // resolves here: the Host header must name the loopback address.
    const host = (req.headers.host || '').replace(/:\d+$/, '');
    if (host !== HOST && host !== 'localhost') return send(403, 'forbidden host\n');
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(405, 'method not allowed\n');
    let urlPath;
    try {
      urlPath = decodeURIComponent(new URL(req.url, `http://${HOST}`).pathname);
    } catch {
      return send(400, 'bad request\n');
    }
    if (urlPath === '/recording') {
      if (!recording) return send(404, 'no recording was given\n');
      fs.stat(recording, (err, st) => {
        if (err || !st.isFile()) return send(404, `cannot read the recording: ${err ? err.code : 'not a file'}\n`);
        res.writeHead(200, {
          'Content-Type': 'application/octet-stream',
          'Content-Length': st.size,
          'Cache-Control': 'no-store',
          'X-Recording-Name': encodeURIComponent(path.basename(recording)),
        });
        if (req.method === 'HEAD') return res.end();
        fs.createReadStream(recording).on('error', () => res.destroy()).pipe(res);
      });
      return;
    }
    const full = resolveStatic(urlPath);
    if (!full) return send(404, 'not found\n');
    fs.readFile(full, (err, data) => {
      if (err) return send(404, 'not found\n');
      send(200, data, TYPES[path.extname(full)] || 'application/octet-stream');
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => resolve(server));
  });
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const opts = parseArgs(process.argv.slice(2));
  if (opts.file && !fs.existsSync(opts.file)) usage(`no such file: ${opts.file}`);
  if (!fs.existsSync(path.join(here, 'node_modules/three/build/three.module.js')))
    usage('three.js is not installed: run npm ci in viewer/ (scripts/view does)');
  startServer(opts).then(
    (server) => {
      const { port } = server.address();
      process.stdout.write(`Viewer: http://${HOST}:${port}/\n`);
      if (opts.file) process.stdout.write(`Recording: ${path.resolve(opts.file)}\n`);
      process.stdout.write('Press Ctrl-C to stop.\n');
      const stop = () => {
        process.stdout.write('\nstopped\n');
        server.close();
        process.exit(0);
      };
      process.on('SIGINT', stop);
      process.on('SIGTERM', stop);
    },
    (err) => {
      process.stderr.write(`view: cannot listen on ${HOST}:${opts.port}: ${err.message}\n`);
      process.exit(1);
    },
  );
}
