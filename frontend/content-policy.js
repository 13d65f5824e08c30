// The page's content-security policy, written into index.html at build time from the
// same address settings the page calls (src/services/settings.js).
import { PUBLIC_CALENDAR_SERVERS, addressSettings } from './src/services/settings.js';

/**
 * The origins (scheme, host, port) of every address setting that names one (an empty one names
 * none) and of the calendar servers a proof may name, each once.
 */
export function connectionOrigins(settings) {
  const addresses = [...Object.values(settings).flat().filter((address) => address !== ''), ...PUBLIC_CALENDAR_SERVERS];
  return [...new Set(addresses.map((address) => new URL(address).origin))];
}

/**
 * The policy of a build environment: scripts of the bundle only (hash-wasm compiles
 * WebAssembly, hence 'wasm-unsafe-eval'); connections only to the services; pictures
 * and fonts of the bundle (inlined as data:); style attributes of the mark-up; no
 * plugins, frames, workers, forms or base address changes.
 */
export function contentSecurityPolicy(env) {
  const directives = {
    'default-src': ["'none'"],
    'script-src': ["'self'", "'wasm-unsafe-eval'"],
    'style-src': ["'self'", "'unsafe-inline'"],
    'font-src': ["'self'", 'data:'],
    'img-src': ["'self'", 'data:'],
    // The bundle's own origin holds nothing but the bundle: reading it is no outside connection.
    'connect-src': [...connectionOrigins(addressSettings(env)), "'self'"],
    'object-src': ["'none'"],
    'frame-src': ["'none'"],
    'worker-src': ["'none'"],
    'base-uri': ["'none'"],
    'form-action': ["'none'"],
  };
  return Object.entries(directives).map(([name, sources]) => `${name} ${sources.join(' ')}`).join('; ');
}
