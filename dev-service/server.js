// Local stand-in of the notarization service, the OpenTimestamps calendars and
// the QR-code image service, for running and testing the app on one machine.
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { addCorsHeaders, answerPreflight } from './cors.js';
import { openDatabase, defaultDatabasePath } from './db.js';
import { createFaults } from './faults.js';
import { HttpError, readBody, sendFailure, sendHtml, sendJson, sendText } from './http.js';
import { MESSAGES } from './messages.js';
import { createRequestLog } from './request-log.js';
import { createRouter } from './router.js';
import { notaryRoutes } from './notary-routes.js';
import { storeRoutes } from './store-routes.js';
import { calendarRoutes } from './calendar.js';
import { esploraRoutes } from './chain.js';
import { qrRoutes } from './qr.js';
import { openTsa, tsaRoutes } from './tsa.js';
import { devRoutes } from './dev-routes.js';

const HOST = '127.0.0.1';
const DEFAULT_PORT = 8765;
const DEFAULT_BODY_LIMIT = 1024 * 1024;
const DEV_PREFIX = '/__dev/';
const LOOPBACK_PEERS = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);

const serviceRouter = createRouter([...notaryRoutes, ...storeRoutes, ...calendarRoutes, ...esploraRoutes, ...qrRoutes, ...tsaRoutes]);
const devRouter = createRouter(devRoutes);

const ERROR_ANSWERS = {
  envelope: (res, status, message) => sendFailure(res, status, message),
  legacy: (res, status, message) => sendJson(res, status, { success: false, error: message }),
  html: (res, status, message) => sendHtml(res, status, 'Errore', message),
  text: (res, status, message) => sendText(res, status, message),
};

function errorStyle(found, path) {
  return found.route?.errors ?? (path.startsWith('/api/') || path.startsWith(DEV_PREFIX) ? 'envelope' : 'text');
}

function sendError(ctx, style, error) {
  if (ctx.res.headersSent) {
    ctx.res.destroy();
    return;
  }
  if (!(error instanceof HttpError)) console.error('dev-service:', error);
  const status = error instanceof HttpError ? error.status : 500;
  const message = error instanceof HttpError ? error.message : MESSAGES.internalError;
  if (status === 405) ctx.res.setHeader('Allow', error.extra.allowed.join(', '));
  ERROR_ANSWERS[style](ctx.res, status, message);
}

function routeOrThrow(found) {
  if (found.route) return found;
  if (found.allowed.length > 0) throw new HttpError(405, MESSAGES.methodNotAllowed, { allowed: found.allowed });
  throw new HttpError(404, MESSAGES.routeNotFound);
}

// JSON only under its own content type, so a client that forgets the header is noticed.
function parseBody(ctx) {
  const type = ctx.req.headers['content-type'] || '';
  if (/^application\/json\b/i.test(type) && ctx.body.length > 0) {
    try {
      ctx.json = JSON.parse(ctx.body.toString('utf8'));
    } catch {
      ctx.json = undefined;
    }
  }
}

async function handleService(state, ctx, found) {
  try {
    ctx.body = await readBody(ctx.req, found.route?.bodyLimit ?? DEFAULT_BODY_LIMIT);
    parseBody(ctx);
  } finally {
    state.log.record(ctx);
  }
  const fault = state.faults.take(ctx.req.method, ctx.path);
  if (fault && await state.faults.apply(fault, ctx)) return;
  if (ctx.req.method === 'OPTIONS') {
    answerPreflight(ctx.req, ctx.res);
    return;
  }
  const { route, params } = routeOrThrow(found);
  ctx.params = params;
  await route.handler(ctx);
}

// Controls change the service's state and the log shows every request: only local
// programs may use them. A browser names the page behind each request it sends with an
// Origin, and the test programs on Node send none; the app's own page, or any page
// running on this machine, must not flip fault switches or read the log.
async function handleDev(ctx, found) {
  const peer = ctx.req.socket.remoteAddress;
  if (!LOOPBACK_PEERS.has(peer) || ctx.req.headers.origin !== undefined) {
    throw new HttpError(403, 'Controlli di sviluppo riservati ai programmi locali.');
  }
  ctx.body = await readBody(ctx.req, found.route?.bodyLimit ?? DEFAULT_BODY_LIMIT);
  parseBody(ctx);
  if (ctx.req.method === 'OPTIONS') {
    answerPreflight(ctx.req, ctx.res);
    return;
  }
  const { route, params } = routeOrThrow(found);
  ctx.params = params;
  await route.handler(ctx);
}

async function handleRequest(state, req, res) {
  const ctx = { req, res, state, db: state.db, service: state.service, path: '/', params: {}, body: null };
  let found = { allowed: [] };
  try {
    const url = new URL(req.url, `http://${HOST}`);
    Object.assign(ctx, { path: url.pathname, query: url.searchParams });
    addCorsHeaders(req, res);
    const isDev = ctx.path.startsWith(DEV_PREFIX);
    found = (isDev ? devRouter : serviceRouter).find(req.method, ctx.path);
    await (isDev ? handleDev(ctx, found) : handleService(state, ctx, found));
  } catch (error) {
    sendError(ctx, errorStyle(found, ctx.path), error);
  }
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// The TSA keeps its certificates beside the database; a service that keeps nothing makes them
// in a folder of its own, removed when it closes.
function tsaFolderFor(db) {
  return db === ':memory:'
    ? { folder: join(mkdtempSync(join(tmpdir(), 'qv-dev-service-')), 'tsa'), temporary: true }
    : { folder: join(dirname(db), 'tsa'), temporary: false };
}

export async function startDevService({ port = DEFAULT_PORT, db = defaultDatabasePath() } = {}) {
  const tsaFolder = tsaFolderFor(db);
  const removeTsaFolder = () => {
    if (tsaFolder.temporary) rmSync(dirname(tsaFolder.folder), { recursive: true, force: true });
  };
  let tsa;
  try {
    tsa = await openTsa(tsaFolder.folder);
  } catch (error) {
    removeTsaFolder();
    throw error;
  }
  const state = {
    tsa,
    db: openDatabase(db),
    faults: createFaults(),
    log: createRequestLog(),
    service: { url: null, calendarSecret: randomBytes(32) },
  };
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    handleRequest(state, req, res);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  let actualPort;
  try {
    actualPort = await listen(server, port);
  } catch (error) {
    state.db.close();
    removeTsaFolder();
    throw error;
  }
  state.service.url = `http://${HOST}:${actualPort}`;
  let closing = null;
  // Hung requests never end by themselves: closing destroys every open socket.
  const close = () => {
    closing ??= new Promise((resolve) => {
      server.close(() => {
        state.db.close();
        removeTsaFolder();
        resolve();
      });
      for (const socket of sockets) socket.destroy();
    });
    return closing;
  };
  return { url: state.service.url, port: actualPort, tsaCaFile: tsa.caFile, close };
}

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 1) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === '--port' && /^\d{1,5}$/.test(value ?? '') && Number(value) <= 65535) options.port = Number(value);
    else if (flag === '--db' && value) options.db = value;
    else throw new Error(`argomento non valido: ${flag}\nuso: node dev-service/server.js --port N [--db PATH|:memory:]`);
    i += 1;
  }
  return options;
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    process.exit(2);
  }
  const service = await startDevService(options);
  // Handlers first: whoever reads the address line may signal at once.
  const stop = () => service.close().then(() => process.exit(0));
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
  console.log(`listening ${service.url}`);
  console.log(`TSA CA certificate ${service.tsaCaFile}`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => {
    console.error(`dev-service: ${error.message}`);
    process.exit(1);
  });
}
