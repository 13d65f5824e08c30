// Service addresses are build settings: release builds use the production
// hosts below, development and test builds point them at the local stand-in
// through VITE_API_BASE_URL, VITE_CALENDAR_URLS (comma-separated),
// VITE_BLOCK_EXPLORER_URL and VITE_QR_SERVICE_URL. Outside Vite (plain Node) import.meta.env is absent.
const env = import.meta.env ?? {};

function setting(value, fallback) {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? fallback : text;
}

function listSetting(value, fallback) {
  const items = setting(value, '').split(',').map((item) => item.trim()).filter(Boolean);
  return items.length > 0 ? items : fallback;
}

/** Base address of the notarization service's routes (path /api/v1). */
export const API_BASE_URL = setting(env.VITE_API_BASE_URL, 'https://api.quorvane.it/api/v1');

/** The four OpenTimestamps calendars, in the order they are tried; each takes POST {url}/digest. */
export const CALENDAR_URLS = listSetting(env.VITE_CALENDAR_URLS, [
  'https://a.pool.opentimestamps.org',
  'https://b.pool.opentimestamps.org',
  'https://a.pool.eternitywall.com',
  'https://ots.btc.catallaxy.com',
]);

/**
 * The servers behind the public calendar pools: their pending attestations name these
 * addresses, not the pools', so completing a proof asks them (and only them, besides
 * the configured calendars).
 */
export const PUBLIC_CALENDAR_SERVERS = [
  'https://alice.btc.calendar.opentimestamps.org',
  'https://bob.btc.calendar.opentimestamps.org',
  'https://finney.calendar.eternitywall.com',
  'https://btc.calendar.catallaxy.com',
];

/** Esplora-compatible block source (GET {url}/block-height/{h}, /block/{hash}/header). */
export const BLOCK_EXPLORER_URL = setting(env.VITE_BLOCK_EXPLORER_URL, 'https://blockstream.info/api');

/** Host of the QR-code image service (GET {url}/v1/create-qr-code/?size=..&data=..). */
export const QR_SERVICE_URL = setting(env.VITE_QR_SERVICE_URL, 'https://api.qrserver.com');
