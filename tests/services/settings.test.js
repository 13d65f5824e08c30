import { describe, it, expect, afterEach, vi } from 'vitest';

afterEach(() => { vi.unstubAllEnvs(); });

async function settingsWith(env) {
  for (const [key, value] of Object.entries(env)) vi.stubEnv(key, value);
  vi.resetModules();
  return import('../../frontend/src/services/settings.js');
}

describe('service addresses as build settings', () => {
  it.each([
    ['unset', {}],
    ['empty', {
      VITE_API_BASE_URL: '', VITE_CALENDAR_URLS: ' , ', VITE_QR_SERVICE_URL: ' ', VITE_BLOCK_EXPLORER_URL: '',
    }],
  ])('production addresses when the settings are %s', async (_name, env) => {
    const settings = await settingsWith(env);
    expect(settings.API_BASE_URL).toMatch(/^https:\/\/[^/]+\/api\/v1$/);
    expect(settings.CALENDAR_URLS).toEqual([
      'https://a.pool.opentimestamps.org',
      'https://b.pool.opentimestamps.org',
      'https://a.pool.eternitywall.com',
      'https://ots.btc.catallaxy.com',
    ]);
    expect(settings.QR_SERVICE_URL).toBe('https://api.qrserver.com');
    expect(settings.BLOCK_EXPLORER_URL).toBe('https://blockstream.info/api');
  });

  it('the stand-in addresses of a development build, calendars in the given order', async () => {
    const settings = await settingsWith({
      VITE_API_BASE_URL: 'http://127.0.0.1:8765/api/v1',
      VITE_CALENDAR_URLS: 'http://127.0.0.1:8765/calendar/b, http://127.0.0.1:8765/calendar/a,',
      VITE_QR_SERVICE_URL: 'http://127.0.0.1:8765/qr',
      VITE_BLOCK_EXPLORER_URL: 'http://127.0.0.1:8765/esplora/api',
    });
    expect(settings.BLOCK_EXPLORER_URL).toBe('http://127.0.0.1:8765/esplora/api');
    expect(settings.API_BASE_URL).toBe('http://127.0.0.1:8765/api/v1');
    expect(settings.CALENDAR_URLS).toEqual(['http://127.0.0.1:8765/calendar/b', 'http://127.0.0.1:8765/calendar/a']);
    expect(settings.QR_SERVICE_URL).toBe('http://127.0.0.1:8765/qr');
  });
});
