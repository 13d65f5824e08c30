// OpenTimestamps calendar stand-ins. Each of the four answers POST /digest the
// way public calendars do: the timestamp of the submitted message, ending in
// a pending attestation that names the calendar itself.
import { calendarOps, pendingAttestation } from './ots.js';
import { HttpError, sendBytes } from './http.js';

export const CALENDAR_NAMES = ['a', 'b', 'c', 'd'];
export const CALENDAR_MAX_MESSAGE = 64;

export function calendarUri(serviceUrl, name) {
  return `${serviceUrl}/calendar/${name}`;
}

export function calendarTimestamp(service, name, message) {
  return Buffer.concat([calendarOps(message, service.calendarSecret), pendingAttestation(calendarUri(service.url, name))]);
}

function submitDigest(ctx) {
  const { name } = ctx.params;
  if (!CALENDAR_NAMES.includes(name)) throw new HttpError(404, 'Calendario sconosciuto.');
  if (ctx.body.length === 0 || ctx.body.length > CALENDAR_MAX_MESSAGE) {
    throw new HttpError(400, `Il messaggio deve essere lungo da 1 a ${CALENDAR_MAX_MESSAGE} byte.`);
  }
  sendBytes(ctx.res, 200, 'application/octet-stream', calendarTimestamp(ctx.service, name, ctx.body));
}

export const calendarRoutes = [
  { method: 'POST', pattern: '/calendar/:name/digest', handler: submitDigest, errors: 'text' },
];
