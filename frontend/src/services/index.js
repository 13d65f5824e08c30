// The service layer's public face, for the controller's modules.
export { API_BASE_URL, CALENDAR_URLS, QR_SERVICE_URL } from './settings.js';
export { ServiceApi } from './service-api.js';
export { ProofFileStore } from './proof-file-store.js';
export { fingerprintList, sha256OfFile } from './fingerprint.js';
export { stampWithCalendars } from './calendars.js';
export { hostAvailable, invokeHost } from './bridge.js';
