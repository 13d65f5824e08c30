import { describe, it, expect, afterEach, vi } from 'vitest';
import { contentSecurityPolicy, connectionOrigins } from '../../frontend/content-policy.js';
import { addressSettings } from '../../frontend/src/services/settings.js';

afterEach(() => { vi.unstubAllEnvs(); });

async function settingsWith(env) {
  for (const [key, value] of Object.entries(env)) vi.stubEnv(key, value);
  vi.resetModules();
  return import('../../frontend/src/services/settings.js');
}

const PRODUCTION_CALENDARS = [
  'https://a.pool.opentimestamps.org',
  'https://b.pool.opentimestamps.org',
  'https://a.pool.eternitywall.com',
  'https://ots.btc.catallaxy.com',
];
// The servers behind the public calendar pools, named by the pending attestations of their proofs.
const PUBLIC_CALENDAR_SERVERS = [
  'https://alice.btc.calendar.opentimestamps.org',
  'https://bob.btc.calendar.opentimestamps.org',
  'https://finney.calendar.eternitywall.com',
  'https://btc.calendar.catallaxy.com',
];
const STAND_IN = {
  VITE_API_BASE_URL: 'http://127.0.0.1:8765/api/v1',
  VITE_CALENDAR_URLS: 'http://127.0.0.1:8765/calendar/b, http://127.0.0.1:8765/calendar/a,',
  VITE_BLOCK_EXPLORER_URL: 'http://127.0.0.1:8765/esplora/api',
};

describe('service addresses as build settings', () => {
  it.each([
    ['unset', {}],
    ['empty', { VITE_API_BASE_URL: '', VITE_CALENDAR_URLS: ' , ', VITE_BLOCK_EXPLORER_URL: '' }],
  ])('production addresses when the settings are %s', async (_name, env) => {
    const settings = await settingsWith(env);
    expect(settings.API_BASE_URL).toBe('https://api.quorvane.it/api/v1');
    expect(settings.CALENDAR_URLS).toEqual(PRODUCTION_CALENDARS);
    expect(settings.BLOCK_EXPLORER_URL).toBe('https://blockstream.info/api');
    expect(settings.CROSS_CHECK_BLOCK_EXPLORER_URLS).toEqual(['https://mempool.space/api']);
  });

  it('the stand-in addresses of a development build, calendars in the given order', async () => {
    const settings = await settingsWith(STAND_IN);
    expect(settings.API_BASE_URL).toBe('http://127.0.0.1:8765/api/v1');
    expect(settings.CALENDAR_URLS).toEqual(['http://127.0.0.1:8765/calendar/b', 'http://127.0.0.1:8765/calendar/a']);
    expect(settings.BLOCK_EXPLORER_URL).toBe('http://127.0.0.1:8765/esplora/api');
    // The production cross-check knows nothing of the stand-in's chain.
    expect(settings.CROSS_CHECK_BLOCK_EXPLORER_URLS).toEqual([]);
  });

  it('the cross-checks a build names beside its own block source', async () => {
    const settings = await settingsWith({ ...STAND_IN, VITE_CROSS_CHECK_BLOCK_EXPLORER_URLS: 'http://127.0.0.1:9000/esplora/api' });
    expect(settings.CROSS_CHECK_BLOCK_EXPLORER_URLS).toEqual(['http://127.0.0.1:9000/esplora/api']);
  });

  it('no QR picture service is a setting any more: the page draws the code itself', async () => {
    const settings = await settingsWith({ VITE_QR_SERVICE_URL: 'https://api.qrserver.com' });
    expect(Object.keys(settings)).not.toContain('QR_SERVICE_URL');
    expect(contentSecurityPolicy({ VITE_QR_SERVICE_URL: 'https://api.qrserver.com' })).not.toContain('qrserver');
  });
});

describe('content-security policy of a build', () => {
  it('lets the page connect to the origins of its settings and of the public calendar servers, each once', () => {
    expect(connectionOrigins(addressSettings(STAND_IN))).toEqual(['http://127.0.0.1:8765', ...PUBLIC_CALENDAR_SERVERS]);
    expect(connectionOrigins(addressSettings({}))).toEqual([
      'https://api.quorvane.it', ...PRODUCTION_CALENDARS, 'https://blockstream.info', 'https://mempool.space', ...PUBLIC_CALENDAR_SERVERS,
    ]);
  });

  // The host asks the firm's time-stamping authority: the page's policy never names it.
  it('never lets the page connect to a time-stamping authority, even where a build still names one', () => {
    const named = { ...STAND_IN, VITE_TSA_URL: 'https://tsa.studio-rossi.it:8443/rfc3161' };
    expect(contentSecurityPolicy(named)).toBe(contentSecurityPolicy(STAND_IN));
    expect(contentSecurityPolicy(named)).not.toContain('tsa.studio-rossi.it');
  });

  it('allows the bundle, WebAssembly compilation, inlined fonts and pictures, and nothing else', () => {
    const directives = Object.fromEntries(contentSecurityPolicy(STAND_IN).split('; ')
      .map((directive) => { const [name, ...sources] = directive.split(' '); return [name, sources]; }));
    expect(directives).toEqual({
      'default-src': ["'none'"],
      'script-src': ["'self'", "'wasm-unsafe-eval'"],
      'style-src': ["'self'", "'unsafe-inline'"],
      'font-src': ["'self'", 'data:'],
      'img-src': ["'self'", 'data:'],
      'connect-src': ['http://127.0.0.1:8765', ...PUBLIC_CALENDAR_SERVERS, "'self'"],
      'object-src': ["'none'"],
      'frame-src': ["'none'"],
      'worker-src': ["'none'"],
      'base-uri': ["'none'"],
      'form-action': ["'none'"],
    });
  });
});
