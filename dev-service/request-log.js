// The last requests the service saw, for client tests that check what was
// sent. Credentials are never kept: only whether one was sent and was valid.
import { sessionUser } from './auth.js';

const LOG_LIMIT = 500;
const RAW_BODY_LIMIT = 64;

function authorizationSummary(header) {
  if (header === undefined) return null;
  return header.startsWith('Bearer ') ? 'Bearer <redacted>' : '<redacted>';
}

// Small bodies that are not JSON (calendar digests) are kept whole.
function rawBodyHex(ctx) {
  if (ctx.body === null || ctx.body.length === 0 || ctx.json !== undefined || ctx.body.length > RAW_BODY_LIMIT) return null;
  return ctx.body.toString('hex');
}

export function createRequestLog() {
  let entries = [];
  return {
    record(ctx) {
      const { req } = ctx;
      entries.push({
        at: new Date().toISOString(),
        method: req.method,
        path: ctx.path,
        query: Object.fromEntries(ctx.query),
        headers: {
          authorization: authorizationSummary(req.headers.authorization),
          content_type: req.headers['content-type'] ?? null,
          origin: req.headers.origin ?? null,
        },
        authorization_valid: req.headers.authorization === undefined ? null : sessionUser(ctx.db, req) !== null,
        json_keys: ctx.json && typeof ctx.json === 'object' && !Array.isArray(ctx.json) ? Object.keys(ctx.json) : null,
        body_length: ctx.body === null ? null : ctx.body.length,
        body_hex: rawBodyHex(ctx),
      });
      if (entries.length > LOG_LIMIT) entries = entries.slice(-LOG_LIMIT);
    },
    list: () => entries,
    clear() {
      entries = [];
    },
  };
}
