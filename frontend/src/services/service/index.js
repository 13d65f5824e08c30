// The notarization service's client, for the screens (through ../index.js).
export { ServiceApi } from './service-api.js';
