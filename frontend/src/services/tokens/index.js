// RFC 3161 time-stamp tokens: the firm's authority, its account, and the requests to it.
export {
  addAuthorityAnchor, authoritySettings, chooseAuthorityCertificate, onTimestampAuthorityChange,
  removeAuthorityAnchor, requestTimestamp, setAuthority, timestampAuthoritySet,
} from './timestamp-authority.js';
export { accountProblem, createTsaAccount } from './tsa-account.js';
