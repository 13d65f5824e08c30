// A WebSocket proxy between playwright-core and the host's DevTools endpoint. Qt WebEngine
// refuses a few browser-level methods that connectOverCDP sends while attaching; the proxy
// answers those itself and passes everything else through unchanged.
import { WebSocketServer, WebSocket } from 'ws';

// Methods answered locally with an empty result.
const ANSWERED_LOCALLY = new Set(['Browser.setDownloadBehavior']);

function answerLocally(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!ANSWERED_LOCALLY.has(message.method)) return null;
  const reply = { id: message.id, result: {} };
  if (message.sessionId) reply.sessionId = message.sessionId;
  return JSON.stringify(reply);
}

function pipe(client, upstream) {
  const pendingToUpstream = [];
  upstream.on('open', () => {
    for (const text of pendingToUpstream.splice(0)) upstream.send(text);
  });
  client.on('message', (data) => {
    const text = data.toString();
    const reply = answerLocally(text);
    if (reply) return client.send(reply);
    if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
    else pendingToUpstream.push(text);
  });
  upstream.on('message', (data) => {
    if (client.readyState === WebSocket.OPEN) client.send(data.toString());
  });
  const closeBoth = () => {
    client.close();
    upstream.close();
  };
  client.on('close', closeBoth);
  upstream.on('close', closeBoth);
  client.on('error', closeBoth);
  upstream.on('error', closeBoth);
}

/**
 * Starts a proxy on a free loopback port for the browser endpoint `upstreamUrl`
 * (ws://127.0.0.1:PORT/devtools/browser/ID). Returns { url, close() }.
 */
export async function startCdpProxy(upstreamUrl) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 256 * 1024 * 1024 });
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  server.on('connection', (client) => {
    pipe(client, new WebSocket(upstreamUrl, { maxPayload: 256 * 1024 * 1024 }));
  });
  const { port } = server.address();
  return {
    url: `ws://127.0.0.1:${port}${new URL(upstreamUrl).pathname}`,
    close: () =>
      new Promise((resolve) => {
        for (const client of server.clients) client.terminate();
        server.close(() => resolve());
      }),
  };
}
