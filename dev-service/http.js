// Small answer helpers shared by every route module.
import { MESSAGES } from './messages.js';

export class HttpError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

export function sendJson(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length });
  res.end(body);
}

export function sendSuccess(res, fields = {}, status = 200) {
  sendJson(res, status, { status: 'success', ...fields });
}

export function sendFailure(res, status, message, extra = {}) {
  sendJson(res, status, { status: 'error', message, ...extra });
}

export function sendBytes(res, status, contentType, bytes, headers = {}) {
  res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': bytes.length, ...headers });
  res.end(bytes);
}

export function sendText(res, status, text, contentType = 'text/plain; charset=utf-8') {
  sendBytes(res, status, contentType, Buffer.from(text));
}

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function sendHtml(res, status, title, paragraph) {
  const page = `<!doctype html><html lang="it"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>`
    + `<body><h1>${escapeHtml(title)}</h1><p>${escapeHtml(paragraph)}</p></body></html>`;
  sendText(res, status, page, 'text/html; charset=utf-8');
}

// A download name travels in a header: keep an ASCII fallback free of quotes
// and control characters, and the exact name in the RFC 5987 form.
export function attachmentHeader(fileName) {
  const fallback = fileName.replace(/[^\x20-\x7e]|["\\]/g, '_');
  const encoded = encodeURIComponent(fileName).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `attachment; filename="${fallback}"; filename*=UTF-8''${encoded}`;
}

export function requireJsonObject(ctx) {
  if (ctx.json === undefined || ctx.json === null || typeof ctx.json !== 'object' || Array.isArray(ctx.json)) {
    throw new HttpError(400, MESSAGES.jsonInvalid);
  }
  return ctx.json;
}

export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        req.removeAllListeners('data');
        req.resume();
        reject(new HttpError(413, MESSAGES.bodyTooLarge));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Ids in paths and bodies: a positive whole number, as a number or its digits.
export function parseId(value, message) {
  const text = typeof value === 'number' ? String(value) : value;
  if (typeof text !== 'string' || !/^[1-9]\d{0,15}$/.test(text)) throw new HttpError(404, message);
  return Number(text);
}

export function utcNow() {
  return new Date().toISOString().slice(0, 19);
}
