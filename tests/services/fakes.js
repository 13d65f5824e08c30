// Stand-ins for what the page finds around it: the host's bridge object with
// its credential commands, and the plain page storage.
import { vi } from 'vitest';

const TOKEN_KEY = 'qv_auth_token';
const delay = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

/**
 * window.qvHost backed by a Map. Failures reject with { code, message }, as the
 * host does. Per command (ms): `delays` before the command takes effect,
 * `latency` between its effect and its answer.
 */
export function fakeHost({ entries = {}, failing = false, delays = {}, latency = {} } = {}) {
  const store = new Map(Object.entries(entries));
  const calls = [];
  const effect = (command, args) => {
    if (failing) throw { code: 'store-failed', message: 'Secret Service non raggiungibile' };
    if (args?.key !== TOKEN_KEY) throw { code: 'unknown-key', message: 'Chiave non ammessa' };
    switch (command) {
      case 'credential_get': return store.get(TOKEN_KEY) ?? null;
      case 'credential_set': store.set(TOKEN_KEY, args.value); return null;
      case 'credential_delete': store.delete(TOKEN_KEY); return null;
      default: throw { code: 'unknown-command', message: `Comando sconosciuto: ${command}` };
    }
  };
  return {
    store,
    calls,
    async invoke(command, args) {
      calls.push([command, args]);
      await delay(delays[command] ?? 0);
      let outcome;
      try {
        outcome = { value: effect(command, args) };
      } catch (failure) {
        outcome = { failure };
      }
      await delay(latency[command] ?? 0);
      if ('failure' in outcome) throw outcome.failure;
      return outcome.value;
    },
  };
}

/** localStorage over a Map, with spies to see what the page wrote. */
export function fakePageStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: vi.fn((key) => (map.has(key) ? map.get(key) : null)),
    setItem: vi.fn((key, value) => { map.set(key, String(value)); }),
    removeItem: vi.fn((key) => { map.delete(key); }),
  };
}

/** Every console line written during a test, as text, to search for secrets. */
export function captureConsole() {
  const lines = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    vi.spyOn(console, level).mockImplementation((...args) => { lines.push([level, args.map(String).join(' ')]); });
  }
  return lines;
}
