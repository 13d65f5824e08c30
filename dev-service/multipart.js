// multipart/form-data reader for the upload form. Bodies are already in memory
// (bounded by the request size limit), so parts are slices of that buffer.
import { HttpError } from './http.js';
import { MESSAGES } from './messages.js';

const CRLF = Buffer.from('\r\n');
const HEADER_END = Buffer.from('\r\n\r\n');

export function boundaryOf(contentType) {
  const match = /^multipart\/form-data\s*;(?:.*;)?\s*boundary=(?:"([^"]+)"|([^\s;]+))/i.exec(contentType || '');
  return match ? match[1] || match[2] : null;
}

// Browsers (and undici) escape `"`, CR and LF in names as %22, %0D, %0A and
// send everything else, backslashes included, as raw UTF-8.
function dispositionParam(disposition, key) {
  const match = new RegExp(`(?:^|;)\\s*${key}="([^"]*)"`, 'i').exec(disposition);
  if (!match) return undefined;
  return match[1].replace(/%22/g, '"').replace(/%0D/gi, '\r').replace(/%0A/gi, '\n');
}

function parsePart(chunk) {
  const headerEnd = chunk.indexOf(HEADER_END);
  if (headerEnd < 0) throw new HttpError(400, MESSAGES.multipartInvalid);
  const headers = {};
  for (const line of chunk.subarray(0, headerEnd).toString('utf8').split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const disposition = headers['content-disposition'] || '';
  const name = dispositionParam(disposition, 'name');
  if (!/^form-data/i.test(disposition) || name === undefined) throw new HttpError(400, MESSAGES.multipartInvalid);
  return {
    name,
    filename: dispositionParam(disposition, 'filename'),
    contentType: headers['content-type'] || null,
    data: chunk.subarray(headerEnd + HEADER_END.length),
  };
}

// Returns the parts in the order they were sent.
export function parseMultipart(body, contentType) {
  const boundary = boundaryOf(contentType);
  if (!boundary) throw new HttpError(400, MESSAGES.multipartInvalid);
  const delimiter = Buffer.from(`--${boundary}`);
  let start = body.indexOf(delimiter);
  if (start < 0) throw new HttpError(400, MESSAGES.multipartInvalid);
  const parts = [];
  for (;;) {
    const afterDelimiter = start + delimiter.length;
    if (body.subarray(afterDelimiter, afterDelimiter + 2).toString() === '--') return parts;
    if (!body.subarray(afterDelimiter, afterDelimiter + 2).equals(CRLF)) throw new HttpError(400, MESSAGES.multipartInvalid);
    const next = body.indexOf(Buffer.concat([CRLF, delimiter]), afterDelimiter);
    if (next < 0) throw new HttpError(400, MESSAGES.multipartInvalid);
    parts.push(parsePart(body.subarray(afterDelimiter + 2, next)));
    start = next + CRLF.length;
  }
}
