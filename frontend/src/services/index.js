// The service layer's public face, for the screens' modules: one group a concern (the service's
// client, the host, proofs, tokens), and what they all share.
export {
  API_BASE_URL, BLOCK_EXPLORER_URL, CALENDAR_URLS, PROGRAM_VERSION, readPreference, writePreference,
} from './settings.js';
export { bytesToHex } from './bytes.js';
export { RequestTimeoutError } from './http.js';
export * from './service/index.js';
export * from './host/index.js';
export * from './proofs/index.js';
export * from './tokens/index.js';
