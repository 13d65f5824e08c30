// Starts the program, waits until its page has loaded (asked over the DevTools protocol on
// loopback), saves a screenshot of the screen the window is on, and closes the program.
// Usage: node screenshot-app.mjs PROGRAM OUTPUT.png
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';

import WebSocket from 'ws';

const [program, output] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function findAppPage(port) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/json`);
    const targets = await res.json();
    return targets.find((t) => t.type === 'page' && t.url.startsWith('quorvane://localhost'));
  } catch {
    return undefined;
  }
}

function evaluate(wsUrl, expression) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsUrl);
    ws.on('open', () => ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } })));
    ws.on('message', (data) => {
      const msg = JSON.parse(data);
      if (msg.id !== 1) return;
      ws.close();
      resolve(msg.result?.result?.value);
    });
    ws.on('error', reject);
  });
}

async function waitForLoadedPage(port, app) {
  for (let i = 0; i < 300 && app.exitCode === null; i++) {
    const target = await findAppPage(port);
    if (target) {
      const state = await evaluate(target.webSocketDebuggerUrl, 'document.readyState').catch(() => undefined);
      if (state === 'complete') return;
    }
    await sleep(100);
  }
  throw new Error('the page did not load within 30 s');
}

const port = await freePort();
const app = spawn(program, [], {
  stdio: 'inherit',
  env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
});
try {
  await waitForLoadedPage(port, app);
  await sleep(1500); // let fonts and the first service check settle before the picture
  mkdirSync(path.dirname(output), { recursive: true });
  execFileSync('import', ['-window', 'root', output]);
  console.log(`screenshot of the window saved to ${output}`);
} finally {
  app.kill('SIGTERM');
}
