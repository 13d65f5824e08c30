import { spawn } from 'node:child_process';
import { on, once } from 'node:events';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, describe, expect, it } from 'vitest';
import { callJson, signUp, notarizeDocument } from './service-fixture.js';

const SERVER = new URL('../../dev-service/server.js', import.meta.url).pathname;
const scratch = mkdtempSync(join(tmpdir(), 'qv-dev-service-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

// Starts the command and resolves with its first stdout line, a reader of the next ones and a stop function.
async function launch(args, env = {}) {
  const child = spawn(process.execPath, [SERVER, ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = on(createInterface({ input: child.stdout }), 'line');
  const nextLine = async () => (await lines.next()).value[0];
  const firstLine = await nextLine();
  const url = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(firstLine)?.[1];
  return {
    firstLine, nextLine, service: { url },
    async stop() {
      child.kill('SIGTERM');
      const [code] = await once(child, 'exit');
      return code;
    },
  };
}

describe('command line', () => {
  it('prints the address first, keeps accounts in --db across restarts and stops cleanly on SIGTERM', async () => {
    const db = join(scratch, 'persist.sqlite');
    const first = await launch(['--port', '0', '--db', db]);
    expect(first.firstLine).toMatch(/^listening http:\/\/127\.0\.0\.1:\d+$/);
    const account = await signUp(first.service);
    expect((await notarizeDocument(first.service, account.token, { name: 'riservato.txt' })).body.status).toBe('success');
    expect(await first.stop()).toBe(0);

    const stored = readdirSync(scratch).filter((f) => f.startsWith('persist.sqlite')).map((f) => readFileSync(join(scratch, f)).toString('latin1'));
    expect(stored.join('')).toContain('riservato.txt');

    const second = await launch(['--port', '0', '--db', db]);
    const login = await callJson(second.service, 'POST', '/api/v1/login', { json: { email: account.email, password: account.password } });
    expect(login.body.status).toBe('success');
    const files = await callJson(second.service, 'GET', '/api/v1/files', { token: account.token });
    expect(files.body.data.map((r) => r.filename)).toEqual(['riservato.txt']);
    expect(await second.stop()).toBe(0);
  });

  it('keeps its database and its TSA\'s certificates in the user\'s data folder by default, and names the CA', async () => {
    const dataHome = join(scratch, 'data');
    const run = await launch(['--port', '0'], { XDG_DATA_HOME: dataHome });
    expect(run.service.url).toBeTruthy();
    const caFile = join(dataHome, 'quorvane-dev-service', 'tsa', 'ca.pem');
    expect(await run.nextLine()).toBe(`TSA CA certificate ${caFile}`);
    expect(await run.stop()).toBe(0);
    expect(existsSync(join(dataHome, 'quorvane-dev-service', 'dev.sqlite'))).toBe(true);
    expect(readFileSync(caFile, 'utf8')).toMatch(/^-----BEGIN CERTIFICATE-----/);
  });

  it.each([
    [['--port', 'abc']],
    [['--port', '70000']],
    [['--verbose']],
    [['--db']],
  ])('refuses the arguments %j with status 2 and a usage line', async (args) => {
    const child = spawn(process.execPath, [SERVER, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const [code] = await once(child, 'exit');
    expect(code).toBe(2);
    expect(stderr).toContain('uso: node dev-service/server.js');
  });

  it('reports a port already in use and exits with status 1', async () => {
    const run = await launch(['--port', '0', '--db', ':memory:']);
    const port = new URL(run.service.url).port;
    const child = spawn(process.execPath, [SERVER, '--port', port, '--db', ':memory:'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const [code] = await once(child, 'exit');
    expect(code).toBe(1);
    expect(stderr).toContain('EADDRINUSE');
    await run.stop();
  });
});
