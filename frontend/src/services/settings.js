// Service addresses are build settings: release builds use the production
// hosts below, development and test builds point them at the local stand-in
// through the VITE_* variables of the table. The page reads them here; the
// build reads the same table to write the page's content-security policy, so
// every address the page may call is allowed and nothing else.
// Outside Vite (plain Node, the build's own config) import.meta.env is absent.

function setting(value, fallback) {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? fallback : text;
}

function listSetting(value, fallback) {
  const items = setting(value, '').split(',').map((item) => item.trim()).filter(Boolean);
  return items.length > 0 ? items : fallback;
}

/** Every address setting: its build variable, how it is read, and the production value. */
export const ADDRESS_SETTINGS = {
  // Base address of the notarization service's routes (path /api/v1).
  API_BASE_URL: {
    variable: 'VITE_API_BASE_URL', read: setting, fallback: 'https://api.quorvane.it/api/v1',
  },
  // The four OpenTimestamps calendars, in the order they are tried; each takes POST {url}/digest.
  CALENDAR_URLS: {
    variable: 'VITE_CALENDAR_URLS',
    read: listSetting,
    fallback: [
      'https://a.pool.opentimestamps.org',
      'https://b.pool.opentimestamps.org',
      'https://a.pool.eternitywall.com',
      'https://ots.btc.catallaxy.com',
    ],
  },
  // Esplora-compatible block source (GET {url}/block-height/{h}, /block/{hash}/header).
  BLOCK_EXPLORER_URL: {
    variable: 'VITE_BLOCK_EXPLORER_URL', read: setting, fallback: 'https://blockstream.info/api',
  },
  // Further Esplora-compatible block sources, run by others than the first, that must give the
  // same header as it before a block counts. The production block source is checked against
  // mempool.space's; a build that names its own block source (the stand-in's) names its
  // cross-checks too, if any: the production one knows nothing of another chain.
  CROSS_CHECK_BLOCK_EXPLORER_URLS: {
    variable: 'VITE_CROSS_CHECK_BLOCK_EXPLORER_URLS',
    read: (value, fallback, env) => listSetting(value, setting(env.VITE_BLOCK_EXPLORER_URL, '') === '' ? fallback : []),
    fallback: ['https://mempool.space/api'],
  },
};

/** The address settings of a build environment (VITE_* variables), by name. */
export function addressSettings(env) {
  return Object.fromEntries(Object.entries(ADDRESS_SETTINGS)
    .map(([name, { variable, read, fallback }]) => [name, read(env[variable], fallback, env)]));
}

const current = addressSettings(import.meta.env ?? {});

export const {
  API_BASE_URL, CALENDAR_URLS, BLOCK_EXPLORER_URL, CROSS_CHECK_BLOCK_EXPLORER_URLS,
} = current;

/**
 * Which chain's proof-of-work floor a block header must meet: 'bitcoin' (Bitcoin mainnet) in
 * release builds; 'stand-in' only in builds pointed at the local stand-in, whose simulated
 * chain is mined at a trivial difficulty no mainnet header may have.
 */
export const BLOCK_CHAIN = setting((import.meta.env ?? {}).VITE_BLOCK_CHAIN, 'bitcoin');

/** The program's version, given to the page's build by CMake; none for a page served on its own. */
export const PROGRAM_VERSION = setting((import.meta.env ?? {}).VITE_PROGRAM_VERSION, '');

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

/**
 * The user's choices the page keeps between sessions, in page storage: each key with the values
 * it may take, the first one the default. A value stored by another version of the page, or none,
 * reads as the default.
 */
export const PREFERENCES = {
  // The notarize screen's method (its <select> values).
  notarizeMethod: { key: 'qv_notarize_method', values: ['OTS', 'OP_RETURN'] },
  // "Marca temporale RFC 3161": whether a run also gets each document's time-stamp token.
  timestampTokens: { key: 'qv_timestamp_tokens', values: ['off', 'on'] },
};

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // page storage refused: the choices last as long as the page
  }
}

/** The stored value of a preference of PREFERENCES, or its default. */
export function readPreference(name) {
  const { key, values } = PREFERENCES[name];
  const stored = pageStorage()?.getItem(key);
  return values.includes(stored) ? stored : values[0];
}

/** Keeps a preference's value; one it may not take is not kept. */
export function writePreference(name, value) {
  const { key, values } = PREFERENCES[name];
  if (!values.includes(value)) return;
  try {
    pageStorage()?.setItem(key, value);
  } catch (error) {
    console.warn('Scelta non salvata:', error);
  }
}
